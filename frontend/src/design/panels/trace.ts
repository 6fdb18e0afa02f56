import { transformPath } from "@lumarel/kit";

// A traced photo comes back as SVG. Only the view box and the path data
// are taken from it; the rest of the document is never used, so nothing in
// it can run or load.
export interface Traced {
  viewBox: [number, number, number, number];
  paths: { d: string; fill: string | null }[];
}

const HEX = /^#[0-9a-f]{6}$/i;

export function parseTrace(svg: string): Traced {
  const doc = new DOMParser().parseFromString(svg, "image/svg+xml");
  const root = doc.documentElement;
  if (!root || root.nodeName !== "svg" || doc.getElementsByTagName("parsererror").length) throw new Error("The trace is not a picture.");
  const nums = (root.getAttribute("viewBox") ?? "").trim().split(/[\s,]+/).map(Number);
  if (nums.length !== 4 || !nums.every(Number.isFinite) || nums[2] <= 0 || nums[3] <= 0) throw new Error("The trace has no size.");
  const paths = [...root.getElementsByTagName("path")].flatMap((p) => {
    const d = p.getAttribute("d")?.trim();
    if (!d) return [];
    const fill = p.getAttribute("fill");
    return [{ d, fill: fill && HEX.test(fill) ? fill.toLowerCase() : null }];
  });
  return { viewBox: nums as Traced["viewBox"], paths };
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// fitTrace places the traced picture over the photo's frame the way the
// photo itself is drawn: cover or contain, centred by its position
// ("50% 50%" or keywords).
export function fitTrace(vb: Traced["viewBox"], frame: Rect, fit: string, pos: string): Rect {
  const [, , vw, vh] = vb;
  const s = fit === "contain" ? Math.min(frame.w / vw, frame.h / vh) : Math.max(frame.w / vw, frame.h / vh);
  const w = vw * s;
  const h = vh * s;
  const [px, py] = position(pos);
  return { x: frame.x + (frame.w - w) * px, y: frame.y + (frame.h - h) * py, w, h };
}

const WORDS: Record<string, number> = { left: 0, top: 0, center: 0.5, centre: 0.5, right: 1, bottom: 1 };

function position(pos: string): [number, number] {
  const parts = (pos || "").trim().toLowerCase().split(/\s+/).filter(Boolean);
  const read = (t: string | undefined): number => {
    if (t === undefined) return 0.5;
    if (t in WORDS) return WORDS[t];
    const m = /^(-?\d+(?:\.\d+)?)%$/.exec(t);
    return m ? Math.min(1, Math.max(0, Number(m[1]) / 100)) : 0.5;
  };
  if (parts.length === 1 && (parts[0] === "top" || parts[0] === "bottom")) return [0.5, read(parts[0])];
  return [read(parts[0]), read(parts[1])];
}

// traceLayers: one shape layer per traced path, "Trace <n>", each drawn
// in the shape's 0..100 box and framed over the photo.
export function traceLayers(t: Traced, at: Rect, newId: (name: string) => string, first = 1): Record<string, unknown>[] {
  const [vx, vy, vw, vh] = t.viewBox;
  const frame = { x: Math.round(at.x), y: Math.round(at.y), w: Math.round(at.w), h: Math.round(at.h) };
  return t.paths.map((p, i) => {
    const name = `Trace ${first + i}`;
    const d = transformPath(p.d, [100 / vw, 0, 0, 100 / vh, (-vx * 100) / vw, (-vy * 100) / vh]);
    return { id: newId(name), name, type: "kit:Shape", props: { shape: "path", d, ...(p.fill ? { fill: p.fill } : {}) }, frame };
  });
}

// traceSteps: the photo's recipe as the trace sees it, without earlier
// traces and extensions, brand colours resolved, and the trace last.
export function traceSteps(fx: readonly Record<string, unknown>[], resolve: (v: string) => string | null, trace: { levels: number; detail: number; smooth: number }): Record<string, unknown>[] {
  const steps = fx
    .filter((s) => s.type !== "trace" && s.type !== "expand")
    .map((s) => Object.fromEntries(Object.entries(s).map(([k, v]) => [k, typeof v === "string" && v.startsWith("brand.") ? (resolve(v) ?? v) : v])));
  return [...steps, { type: "trace", ...trace }];
}
