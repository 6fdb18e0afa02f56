// The kit's access to the vector module (HarfBuzz in WebAssembly), which
// the page starts and hands over. Without it every text helper answers
// empty, so designs keep a plain fallback.
import type { Vector } from "@lumarel/vector";

import { transformPath } from "./path";
import { alongPathAt } from "./pathwalk";

let vector: Vector | null = null;
let missing: (() => void) | null = null;

// setVector hands over the module. A page that has not loaded it yet
// passes null and missing, which hears of every helper that answered
// without it, so the page can load it and draw again.
export function setVector(v: Vector | null, onMissing?: () => void): void {
  vector = v;
  missing = v ? null : (onMissing ?? null);
}

function ready(): Vector | null {
  if (!vector) missing?.();
  return vector;
}

export function vectorReady(): boolean {
  return ready() !== null;
}

export function registerFont(name: string, ttf: Uint8Array): boolean {
  return ready()?.registerFont(name, ttf) ?? false;
}

export function hasFont(name: string): boolean {
  return ready()?.hasFont(name) ?? false;
}

// textToPath draws a text in a registered font ("Family" or "Family 700")
// as path data with its baseline starting at (x, y).
export function textToPath(text: string, font: string, size: number, x = 0, y = 0): string {
  return ready()?.textToPath(text, font, size, x, y) ?? "";
}

// faceName: the registered name of the family's face a browser would pick
// for a weight (a bold one: that weight, then heavier, then lighter; a
// regular one: that weight or the next, then lighter, then heavier); the
// bare family last. Empty when the family is not there.
export function faceName(family: string, weight: number): string {
  const v = ready();
  if (!v) return "";
  const ws = [100, 200, 300, 400, 500, 600, 700, 800, 900];
  const up = ws.filter((w) => w >= weight);
  const down = ws.filter((w) => w < weight).reverse();
  for (const w of weight > 500 ? [...up, ...down] : [...up.slice(0, 1), ...down, ...up.slice(1)]) {
    if (v.hasFont(`${family} ${w}`)) return `${family} ${w}`;
  }
  return v.hasFont(family) ? family : "";
}

// glyphOutlines gives each glyph of a text as its own path data, the
// baseline starting at (x, y).
export function glyphOutlines(text: string, font: string, size: number, x = 0, y = 0): string[] {
  const v = ready();
  if (!v) return [];
  return v.glyphs(text, font, size).map((g) => transformPath(g.d, [1, 0, 0, 1, x + g.x, y]));
}

// textOnPath sets a text along a path: every glyph stands on the path at
// its pen position, turned with it. align "start", "middle" or "end"
// places the text on the path's length; offset moves it along.
export function textOnPath(
  text: string,
  font: string,
  size: number,
  d: string,
  opts: { align?: "start" | "middle" | "end"; offset?: number; spacing?: number } = {},
): string {
  const v = ready();
  if (!v) return "";
  const gs = v.glyphs(text, font, size);
  if (!gs.length) return "";
  const spacing = opts.spacing ?? 0;
  const width = gs.reduce((s, g) => s + g.advance + spacing, -spacing);
  const at = alongPathAt(d);
  const start = (opts.align === "middle" ? (at.length - width) / 2 : opts.align === "end" ? at.length - width : 0) + (opts.offset ?? 0);
  let pen = start;
  let out = "";
  for (const g of gs) {
    const mid = at.point(pen + g.advance / 2);
    const r = (mid.angle * Math.PI) / 180;
    const cos = Math.cos(r), sin = Math.sin(r);
    const half = g.advance / 2;
    // The glyph is drawn about its own middle, then turned and moved.
    out += g.d.replace(/(-?[\d.]+) (-?[\d.]+)/g, (_m, xs: string, ys: string) => {
      const x = Number(xs) - half, y = Number(ys);
      return `${Math.round((mid.x + x * cos - y * sin) * 100) / 100} ${Math.round((mid.y + x * sin + y * cos) * 100) / 100}`;
    });
    pen += g.advance + spacing;
  }
  return out;
}
