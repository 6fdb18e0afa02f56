// Poster geometry: slides on the board, safe margins, the camera, snapping,
// pulling a layer back onto the poster, and the rulers' tick step.
import type { Box } from "@lumarel/scene";

export const SLIDE_GAP = 48;
export const ZOOM_LOW = 0.02;
export const ZOOM_HIGH = 4;
export const SNAP = 6; // screen px
export const DRAG_START = 3; // screen px

export interface Poster {
  w: number; // one slide
  h: number;
  frames: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const safeMargin = (p: Poster): number => Math.round(p.w / 13);

export const slides = (p: Poster): number => Math.max(1, p.frames);

// The slide that holds a box: by its centre, kept within the slides.
export function slideOf(p: Poster, r: Rect): number {
  const i = Math.floor((r.x + r.w / 2) / p.w);
  return Math.min(slides(p) - 1, Math.max(0, i));
}

// Poster x (all slides side by side, no gaps) to board x and back.
export const boardX = (p: Poster, x: number, slide: number): number => x + SLIDE_GAP * slide;

export function posterPoint(p: Poster, bx: number, by: number): { x: number; y: number; slide: number } {
  const pitch = p.w + SLIDE_GAP;
  const slide = Math.min(slides(p) - 1, Math.max(0, Math.floor(bx / pitch)));
  // A point in the gap after a slide counts as that slide's right edge.
  let local = bx - slide * pitch;
  if (slide < slides(p) - 1) local = Math.min(local, p.w);
  return { x: slide * p.w + local, y: by, slide };
}

export const clampZoom = (z: number): number => Math.min(ZOOM_HIGH, Math.max(ZOOM_LOW, z));

// zoomAround keeps the board point under the pointer where it is: the
// camera's offset for a new zoom, given the pointer and the old offset.
export function zoomAround(offset: number, pointer: number, z: number, next: number): number {
  return pointer - ((pointer - offset) / z) * next;
}

// tickStep: the first step whose screen length is at least 56 px.
const STEPS = [1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 5000];
export function tickStep(zoom: number): number {
  return STEPS.find((s) => s * zoom >= 56) ?? STEPS[STEPS.length - 1];
}

export const overlaps = (a: Rect, b: Rect): boolean => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

export const union = (rs: Rect[]): Rect => {
  const x = Math.min(...rs.map((r) => r.x));
  const y = Math.min(...rs.map((r) => r.y));
  const right = Math.max(...rs.map((r) => r.x + r.w));
  const bottom = Math.max(...rs.map((r) => r.y + r.h));
  return { x, y, w: right - x, h: bottom - y };
};

// pullBack: a box that no longer overlaps the poster (all slides) is moved
// back so that part of it lies on the poster; null when it already does.
export function pullBack(p: Poster, r: Rect): Rect | null {
  const area = { x: 0, y: 0, w: p.w * slides(p), h: p.h };
  if (overlaps(area, r)) return null;
  const keepX = Math.min(r.w, area.w) / 2;
  const keepY = Math.min(r.h, area.h) / 2;
  const x = Math.min(area.w - keepX, Math.max(keepX - r.w, r.x));
  const y = Math.min(area.h - keepY, Math.max(keepY - r.h, r.y));
  return { ...r, x, y };
}

export interface Guides {
  x: number[]; // per slide, 0..w
  y: number[];
}

// snapLines: the lines a moving box snaps to, per axis: slide edges, safe
// margins, centre lines, guides (on every slide) and the other boxes.
export function snapLines(p: Poster, guides: Guides, others: Rect[]): { x: number[]; y: number[] } {
  const m = safeMargin(p);
  const x: number[] = [];
  for (let i = 0; i < slides(p); i++) {
    const o = i * p.w;
    x.push(o, o + p.w, o + m, o + p.w - m, o + p.w / 2, ...guides.x.map((g) => o + g));
  }
  const y = [0, p.h, m, p.h - m, p.h / 2, ...guides.y];
  for (const r of others) {
    x.push(r.x, r.x + r.w / 2, r.x + r.w);
    y.push(r.y, r.y + r.h / 2, r.y + r.h);
  }
  return { x, y };
}

// Snapping catches within a distance on screen, not on the poster: at fit
// zoom six poster px are one to three screen px, too few to feel. The
// canvas tells the zoom it shows.
let shownZoom = 1;
export function setSnapZoom(z: number): void {
  if (Number.isFinite(z) && z > 0) shownZoom = z;
}
export const snapReach = (zoom: number = shownZoom): number => SNAP / zoom;

// snapShift: the smallest shift (within reach, poster px) that puts one of
// the moving edges on a line; 0 and no line when none is near.
export function snapShift(edges: number[], lines: number[], reach: number = snapReach()): { shift: number; line: number | null } {
  let best: { shift: number; line: number | null } = { shift: 0, line: null };
  let gap = reach + 1e-9;
  for (const e of edges) {
    for (const l of lines) {
      const d = l - e;
      if (Math.abs(d) < gap) {
        gap = Math.abs(d);
        best = { shift: d, line: l };
      }
    }
  }
  return best;
}

// A box that covers the whole poster (a background): Ctrl+A leaves it out.
export const coversPoster = (p: Poster, b: Rect): boolean => b.x <= 1 && b.y <= 1 && b.w >= p.w * slides(p) - 2 && b.h >= p.h - 2;

// selectAll: every top-level box that is not locked and not a background.
export function selectAll(p: Poster, boxes: Box[], locked: (id: string) => boolean): string[] {
  return boxes.filter((b) => !b.parent && !locked(b.id) && !coversPoster(p, b)).map((b) => b.id);
}

// outermost keeps of the boxes only those not inside another one of them.
export function outermost(boxes: Box[]): Box[] {
  const ids = new Set(boxes.map((b) => b.id));
  const byId = new Map(boxes.map((b) => [b.id, b]));
  return boxes.filter((b) => {
    for (let p = b.parent; p; p = byId.get(p)?.parent) if (ids.has(p)) return false;
    return true;
  });
}

export const round1 = (v: number): number => Math.round(v * 10) / 10;

// Where the board sits on screen and how far it is zoomed.
export interface Camera {
  x: number; // the board's top left within the canvas, screen px
  y: number;
  z: number;
  // where a zoom under way will leave it
  aim: { x: number; y: number; z: number };
  // the board's top left at another zoom before panning
  centred(z: number): { x: number; y: number };
  // the widths the panels cover at the canvas's left and right
  left: number;
  right: number;
  // the zoom that fits the design on screen alone
  fitDesign: number;
}

// The way a layout runs.
export type Dir = "row" | "column";

// averageGap: the rounded mean space between neighbours along the
// direction, never below 0; 0 without two neighbours.
export function averageGap(rects: readonly Rect[], dir: Dir): number {
  if (rects.length < 2) return 0;
  const [pos, size] = dir === "row" ? (["x", "w"] as const) : (["y", "h"] as const);
  const along = [...rects].sort((a, b) => a[pos] - b[pos]);
  let total = 0;
  for (let i = 1; i < along.length; i++) total += along[i][pos] - (along[i - 1][pos] + along[i - 1][size]);
  return Math.max(0, Math.round(total / (along.length - 1)));
}

// A gap between two neighbours along an axis: from one's end to the
// other's start, drawn across at the middle of what they share.
export interface GapMark {
  axis: "x" | "y";
  from: number;
  to: number;
  at: number;
}

// equalGaps: the gaps shown while a box moves: those beside it and
// every gap of its row or column as wide as one of them, when at least
// two are equal (within half a pixel).
export function equalGaps(moving: Rect, others: readonly Rect[]): GapMark[] {
  return [...gapsAlong("x", moving, others), ...gapsAlong("y", moving, others)];
}

function gapsAlong(axis: "x" | "y", m: Rect, others: readonly Rect[]): GapMark[] {
  const [pos, size, cpos, csize] = axis === "x" ? (["x", "w", "y", "h"] as const) : (["y", "h", "x", "w"] as const);
  const shares = (a: Rect, b: Rect) => a[cpos] < b[cpos] + b[csize] && b[cpos] < a[cpos] + a[csize];
  const line = [...others.filter((o) => shares(o, m)), m].sort((a, b) => a[pos] - b[pos]);
  const gaps: (GapMark & { mine: boolean })[] = [];
  for (let i = 1; i < line.length; i++) {
    const a = line[i - 1];
    const b = line[i];
    const from = a[pos] + a[size];
    if (b[pos] - from < 0.5 || !shares(a, b)) continue;
    const lo = Math.max(a[cpos], b[cpos]);
    const hi = Math.min(a[cpos] + a[csize], b[cpos] + b[csize]);
    gaps.push({ axis, from, to: b[pos], at: (lo + hi) / 2, mine: a === m || b === m });
  }
  const width = (g: GapMark) => g.to - g.from;
  const alike = (k: GapMark) => gaps.filter((g) => Math.abs(width(k) - width(g)) < 0.5);
  const shown = new Set(gaps.filter((g) => g.mine).flatMap((k) => (alike(k).length >= 2 ? alike(k) : [])));
  return gaps.filter((g) => shown.has(g)).map(({ mine: _, ...g }) => g);
}

// A turned box: its frame as if unturned, turned by rotate degrees about
// its centre.
export interface Turned extends Rect {
  rotate?: number;
}

const turn = (deg: number, x: number, y: number): { x: number; y: number } => {
  const a = (deg * Math.PI) / 180;
  return { x: x * Math.cos(a) - y * Math.sin(a), y: x * Math.sin(a) + y * Math.cos(a) };
};

// intoFrame: a poster point as the turned box's own frame sees it (the
// frame unturned about its centre), for finding its handles.
export function intoFrame(b: Turned, x: number, y: number): { x: number; y: number } {
  if (!b.rotate) return { x, y };
  const cx = b.x + b.w / 2;
  const cy = b.y + b.h / 2;
  const q = turn(-b.rotate, x - cx, y - cy);
  return { x: cx + q.x, y: cy + q.y };
}

// alongSides resizes a turned box along its own sides: the pointer's move
// (dx, dy on the poster) is turned into the box's frame, resize answers the
// frame resized there, and the result is placed so that whatever resize
// kept still (the opposite corner or side) stays where it was on the
// poster.
export function alongSides(b: Turned, dx: number, dy: number, resize: (dx: number, dy: number) => Rect): Rect {
  if (!b.rotate) return resize(dx, dy);
  const d = turn(-b.rotate, dx, dy);
  const r = resize(d.x, d.y);
  const moved = turn(b.rotate, r.x + r.w / 2 - (b.x + b.w / 2), r.y + r.h / 2 - (b.y + b.h / 2));
  return { x: b.x + b.w / 2 + moved.x - r.w / 2, y: b.y + b.h / 2 + moved.y - r.h / 2, w: r.w, h: r.h };
}
