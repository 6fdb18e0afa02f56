// The findings' sentences, addressed to the agent.

// short is a block's text for a message: trimmed, cut to 40 characters
// with "..." when longer.
export function short(text: string): string {
  const t = text.trim();
  return t.length > 40 ? t.slice(0, 40) + "..." : t;
}

const q = (s: string) => `"${s}"`;

export const msg = {
  broken: (type: string, err: string) => `${type} failed to draw (${err}); fix its props or code`,
  overflow: (text: string) => `Text is clipped: ${q(short(text))}`,
  widow: (word: string, text: string) => `One word alone on the last line (${q(word)}) in ${q(short(text))}`,
  offCanvasText: (text: string) => `Text runs off the canvas: ${q(short(text))}`,
  seam: (k: number, text: string) => `Text sits within 60px of the cut between slide ${k} and ${k + 1}: ${q(short(text))}`,
  safeArea: (text: string) => `Text sits under the story's top or reply bar: ${q(short(text))}`,
  font: (family: string) => `Font ${q(family)} is not loaded; a system fallback is showing`,
  noGlyph: (chars: string[], text: string) =>
    `No font has ${q(chars.slice(0, 8).join("") + (chars.length > 8 ? "..." : ""))}; ` +
    `${chars.length > 1 ? "they show" : "it shows"} as empty boxes in ${q(short(text))}`,
  lowRes: (natural: number, shown: number) =>
    `Image is ${natural}px wide but shown at ${Math.round(shown)}px; it will look soft at 2x export`,
  image: (src: string) => `Image did not load: ${src}`,
  refused: (body: string) => `Photo treatment refused: ${body.trim()}`,
  remoteImage: (src: string) =>
    `Image ${src} is a web address outside the project, and web addresses are not loaded; save it with save_photo and use its project path`,
  remoteFont: (src: string) =>
    `Font file ${src} is a web address outside the project, and web addresses are not loaded; name the family in brand/brand.json's fonts instead`,
  posterCovered: (id: string, name: string) =>
    `Layer ${id}${name ? ` (${q(name)})` : ""} fills the canvas in front of poster.tsx and hides it; ` +
    `remove the starter layers from scene.json's "layers" when poster.tsx draws the poster`,
  offCanvasLayer: () => "Layer sits fully outside the canvas",
  covered: (word: string, share: number, layer: string) =>
    `${q(word)} is ${Math.round(share * 100)}% hidden behind layer ${layer}; keep at least 70% of every word visible`,
  align: (edge: "left" | "right", dist: number, other: string, a: number, b: number) =>
    `Its ${edge} edge is ${dist.toFixed(1)}px off layer ${other}'s (${Math.round(a)} vs ${Math.round(b)}); line them up exactly`,
  margin: (dist: number, text: string, min: number) =>
    `Text sits ${Math.round(dist)}px from the edge: ${q(text.trim().slice(0, 40))}; keep at least ${Math.round(min)}px (5%) unless it bleeds on purpose`,
};

const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);

// isRemote tells whether an address is http(s) on another origin than the
// page and the project's files, which the page's policy refuses.
export function isRemote(src: string, page: string, files: string): boolean {
  let u: URL;
  try {
    u = new URL(src, page);
  } catch {
    return false;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return false;
  if (LOOPBACK.has(u.hostname)) return false;
  const local = new Set<string>();
  for (const base of [page, files]) {
    try {
      local.add(new URL(base, page).origin);
    } catch {
      // no such base
    }
  }
  return !local.has(u.origin);
}

// System font names that never need loading.
const GENERIC = ["ui-", "system-ui", "sans-serif", "serif", "monospace"];

export function firstFamily(fontFamily: string): string {
  const first = fontFamily.split(",")[0] ?? "";
  return first.trim().replace(/^["']|["']$/g, "");
}

export function isGenericFamily(family: string): boolean {
  return GENERIC.some((g) => family.startsWith(g));
}

// Characters that draw nothing by design (spaces, joiners, marks that sit
// on another character, controls) or that every system font has (ASCII).
const NEVER_PROBED = /[\p{White_Space}\p{Cc}\p{Cf}\p{Mn}\p{Me}\p{Cs}\u0020-\u007e]/u;

// glyphCandidates lists the distinct characters of a text that need a font
// beyond ASCII, in order of first appearance.
export function glyphCandidates(text: string): string[] {
  const seen = new Set<string>();
  for (const ch of text) if (!NEVER_PROBED.test(ch)) seen.add(ch);
  return [...seen];
}

// groupLines groups word boxes into visual lines by their top rounded to 4
// pixels, in order from the top.
export function groupLines<T extends { top: number }>(words: T[]): T[][] {
  const byKey = new Map<number, T[]>();
  for (const w of words) {
    const key = Math.round(w.top / 4);
    const line = byKey.get(key);
    if (line) line.push(w);
    else byKey.set(key, [w]);
  }
  return [...byKey.entries()].sort((a, b) => a[0] - b[0]).map((e) => e[1]);
}

// parseColor reads a computed colour as [r, g, b, a].
export function parseColor(css: string): number[] {
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:[\s,/]+([\d.]+%?))?\s*\)$/.exec(css.trim());
  if (!m) return [0, 0, 0, 1];
  let a = 1;
  if (m[4] !== undefined) a = m[4].endsWith("%") ? parseFloat(m[4]) / 100 : parseFloat(m[4]);
  return [Number(m[1]), Number(m[2]), Number(m[3]), a];
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// seamCuts lists the cuts k (1-based) whose ±60px band the box overlaps.
export function seamCuts(r: Rect, frameW: number, frames: number): number[] {
  const out: number[] = [];
  for (let k = 1; k < frames; k++) {
    const cut = k * frameW;
    if (r.left < cut + 60 && r.right > cut - 60) out.push(k);
  }
  return out;
}

// marginGap gives the distance to the slide's edge when it is below 5% of
// the frame width (less 0.5), else undefined.
export function marginGap(r: Rect, frameW: number, frames: number): number | undefined {
  const s = Math.min(frames - 1, Math.max(0, Math.floor(r.left / frameW)));
  const min = 0.05 * frameW - 0.5;
  const left = r.left - s * frameW;
  if (left < min) return left;
  const right = (s + 1) * frameW - r.right;
  if (right < min) return right;
  return undefined;
}

export interface EdgeBox {
  id: string;
  left: number;
  right: number;
}

export interface AlignHit {
  layer: string;
  edge: "left" | "right";
  dist: number;
  other: string;
  a: number;
  b: number;
}

// alignHits compares every pair of boxes (in document order) edge by edge.
export function alignHits(boxes: EdgeBox[]): AlignHit[] {
  const out: AlignHit[] = [];
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i], b = boxes[j];
      if (a.id === b.id) continue;
      for (const edge of ["left", "right"] as const) {
        const d = Math.abs(a[edge] - b[edge]);
        if (d > 0.5 && d <= 6) out.push({ layer: a.id, edge, dist: d, other: b.id, a: a[edge], b: b[edge] });
      }
    }
  }
  return out;
}
