// Path operations: booleans, offsets and outlines through Clipper on
// flattened outlines (integer coordinates at 1/100 pixel), and the free
// reshaping helpers (warp, morph, roughen).
import ClipperLib from "clipper-lib";

import { bounds, flatten, mapCmds, parse, polygonPath, serialize, transformPath, type Pt } from "./path";
import { gridRepeat, radialRepeat, rng, roundCorners, smoothPath, zigzag } from "./shapes";

const S = 100; // Clipper works on integers: 1/100 pixel

type IntPath = { X: number; Y: number }[];

function toClipper(d: string | string[], tol = 0.25): IntPath[] {
  const out: IntPath[] = [];
  for (const one of Array.isArray(d) ? d : [d]) {
    for (const p of flatten(one, tol)) {
      if (p.pts.length < 2) continue;
      out.push(p.pts.map(([x, y]) => ({ X: Math.round(x * S), Y: Math.round(y * S) })));
    }
  }
  return out;
}

function fromClipper(paths: IntPath[]): string {
  return paths
    .filter((p) => p.length > 2)
    .map((p) => polygonPath(p.map((q) => [q.X / S, q.Y / S] as Pt)))
    .join("");
}

function boolean(type: number, a: string | string[], b: string | string[]): string {
  const c = new ClipperLib.Clipper();
  c.AddPaths(toClipper(a), ClipperLib.PolyType.ptSubject, true);
  c.AddPaths(toClipper(b), ClipperLib.PolyType.ptClip, true);
  const out: IntPath[] = [];
  const nz = ClipperLib.PolyFillType.pftNonZero;
  c.Execute(type, out, nz, nz);
  return fromClipper(out);
}

// union, intersect, subtract and exclude combine filled shapes; each side
// may be one path or a list of paths.
export function union(a: string | string[], b: string | string[] = []): string {
  return boolean(ClipperLib.ClipType.ctUnion, a, b);
}
export function intersect(a: string | string[], b: string | string[]): string {
  return boolean(ClipperLib.ClipType.ctIntersection, a, b);
}
export function subtract(a: string | string[], b: string | string[]): string {
  return boolean(ClipperLib.ClipType.ctDifference, a, b);
}
export function exclude(a: string | string[], b: string | string[]): string {
  return boolean(ClipperLib.ClipType.ctXor, a, b);
}

const JOINS: Record<string, number> = {
  round: ClipperLib.JoinType.jtRound,
  miter: ClipperLib.JoinType.jtMiter,
  square: ClipperLib.JoinType.jtSquare,
};

// offset grows (positive) or shrinks (negative) a filled shape by delta
// pixels.
export function offset(d: string, delta: number, join: "round" | "miter" | "square" = "round"): string {
  const co = new ClipperLib.ClipperOffset(2, 0.25 * S);
  const paths = ClipperLib.Clipper.SimplifyPolygons(toClipper(d), ClipperLib.PolyFillType.pftNonZero);
  co.AddPaths(paths, JOINS[join] ?? JOINS.round, ClipperLib.EndType.etClosedPolygon);
  const out: IntPath[] = [];
  co.Execute(out, delta * S);
  return fromClipper(out);
}

// outline turns a path's stroke of the given width into a filled shape.
export function outline(d: string, width: number, join: "round" | "miter" | "square" = "round", cap: "round" | "butt" | "square" = "round"): string {
  const co = new ClipperLib.ClipperOffset(2, 0.25 * S);
  const ends: Record<string, number> = {
    round: ClipperLib.EndType.etOpenRound,
    butt: ClipperLib.EndType.etOpenButt,
    square: ClipperLib.EndType.etOpenSquare,
  };
  for (const p of flatten(d, 0.25)) {
    const pts = p.pts.map(([x, y]) => ({ X: Math.round(x * S), Y: Math.round(y * S) }));
    co.AddPath(pts, JOINS[join] ?? JOINS.round, p.closed ? ClipperLib.EndType.etClosedLine : ends[cap] ?? ends.round);
  }
  const out: IntPath[] = [];
  co.Execute(out, (width / 2) * S);
  return fromClipper(out);
}

// simplify merges overlapping parts of a shape into one clean outline and
// drops points closer than tol pixels to the line through their
// neighbours.
export function simplify(d: string, tol = 0.5): string {
  const solid = ClipperLib.Clipper.SimplifyPolygons(toClipper(d), ClipperLib.PolyFillType.pftNonZero);
  return fromClipper(ClipperLib.Clipper.CleanPolygons(solid, tol * S * 1.415));
}

export type WarpFn = (x: number, y: number) => [number, number];
export interface Warp {
  type: "arc" | "wave" | "bulge" | "flag";
  amount?: number; // pixels
  waves?: number;
}

// warp bends a shape: by a point function, or a named warp over the
// shape's bounds ("arc", "wave", "bulge", "flag").
export function warp(d: string, how: WarpFn | Warp): string {
  let fn: WarpFn;
  if (typeof how === "function") fn = how;
  else {
    const polys = flatten(d, 1);
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
    for (const p of polys) for (const [x, y] of p.pts) {
      x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
    }
    const w = x1 - x0 || 1, h = y1 - y0 || 1;
    const amt = how.amount ?? h * 0.3;
    const waves = how.waves ?? 1;
    fn = (x, y) => {
      const u = (x - x0) / w, v = (y - y0) / h;
      switch (how.type) {
        case "arc":
          return [x, y - amt * Math.sin(Math.PI * u)];
        case "wave":
          return [x, y + amt * Math.sin(2 * Math.PI * waves * u)];
        case "bulge":
          return [x, y + (v - 0.5) * 2 * amt * Math.sin(Math.PI * u)];
        case "flag":
          return [x, y + amt * Math.sin(2 * Math.PI * waves * u) * u];
      }
      return [x, y];
    };
  }
  // Lines are cut first so straight edges can bend too.
  const polys = flatten(d, 2);
  return polys.map((p) => polygonPath(densify(p.pts, 6).map(([x, y]) => fn(x, y)), p.closed)).join("");
}

function densify(pts: Pt[], step: number): Pt[] {
  const out: Pt[] = [];
  for (let i = 0; i < pts.length; i++) {
    const a = pts[i], b = pts[i + 1];
    out.push(a);
    if (!b) break;
    const n = Math.floor(Math.hypot(b[0] - a[0], b[1] - a[1]) / step);
    for (let k = 1; k < n; k++) out.push([a[0] + ((b[0] - a[0]) * k) / n, a[1] + ((b[1] - a[1]) * k) / n]);
  }
  return out;
}

function resample(pts: Pt[], n: number, closed: boolean): Pt[] {
  const ring = closed ? [...pts, pts[0]] : pts;
  const len = [0];
  for (let i = 1; i < ring.length; i++) len.push(len[i - 1] + Math.hypot(ring[i][0] - ring[i - 1][0], ring[i][1] - ring[i - 1][1]));
  const total = len[len.length - 1] || 1;
  const out: Pt[] = [];
  let j = 1;
  for (let i = 0; i < n; i++) {
    const t = closed ? (i / n) * total : (i / Math.max(1, n - 1)) * total;
    while (j < len.length - 1 && len[j] < t) j++;
    const seg = len[j] - len[j - 1] || 1;
    const u = Math.max(0, Math.min(1, (t - len[j - 1]) / seg));
    const a = ring[j - 1], b = ring[j] ?? a;
    out.push([a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u]);
  }
  return out;
}

// Rotates a closed ring so its first point is the one nearest the top
// left, which keeps the in-between shapes of a morph from twisting.
function anchor(pts: Pt[]): Pt[] {
  let best = 0;
  for (let i = 1; i < pts.length; i++) if (pts[i][0] + pts[i][1] < pts[best][0] + pts[best][1]) best = i;
  return [...pts.slice(best), ...pts.slice(0, best)];
}

// morph gives the shape t of the way (0 to 1) from a to b: both are
// resampled into the same number of points and blended.
export function morph(a: string, b: string, t: number, points = 120): string {
  const pa = flatten(a, 0.5), pb = flatten(b, 0.5);
  const n = Math.max(pa.length, pb.length);
  let out = "";
  for (let i = 0; i < n; i++) {
    const A = pa[Math.min(i, pa.length - 1)], B = pb[Math.min(i, pb.length - 1)];
    if (!A || !B) continue;
    const closed = A.closed || B.closed;
    let ra = resample(A.pts, points, closed), rb = resample(B.pts, points, closed);
    if (closed) {
      ra = anchor(ra);
      rb = anchor(rb);
    }
    out += polygonPath(ra.map((p, k) => [p[0] + (rb[k][0] - p[0]) * t, p[1] + (rb[k][1] - p[1]) * t] as Pt), closed);
  }
  return out;
}

// blendPaths blends two paths of the same make-up (the same commands in
// the same order) point by point, keeping their curves; paths that differ
// fall back to morph.
export function blendPaths(a: string, b: string, t: number): string {
  const ca = parse(a), cb = parse(b);
  if (ca.length !== cb.length || ca.some((c, i) => c.c !== cb[i].c)) return morph(a, b, t);
  const lerp = (p: Pt, q: Pt): Pt => [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t];
  let i = 0;
  const pts: Pt[][] = cb.map((c) => (c.c === "Z" ? [] : c.c === "C" ? [c.a, c.b, c.p] : [c.p]));
  return serialize(
    mapCmds(ca, (() => {
      let k = 0;
      return (p: Pt) => {
        while (pts[i] && k >= pts[i].length) {
          i++;
          k = 0;
        }
        const q = pts[i]?.[k++] ?? p;
        return lerp(p, q);
      };
    })()),
  );
}

// roughen gives a shape a hand-cut edge: points every `step` pixels are
// pushed out or in by up to `amount` pixels.
export function roughen(d: string, amount = 4, seed = 1, step = 12, smooth = true): string {
  const rand = rng(seed);
  return flatten(d, 1)
    .map((p) => {
      const pts = resample(p.pts, Math.max(3, Math.round(perimeter(p.pts, p.closed) / step)), p.closed).map(
        ([x, y]) => [x + (rand() * 2 - 1) * amount, y + (rand() * 2 - 1) * amount] as Pt,
      );
      return smooth ? smoothPath(pts, p.closed, 0.6) : polygonPath(pts, p.closed);
    })
    .join("");
}

function perimeter(pts: Pt[], closed: boolean): number {
  let s = 0;
  for (let i = 1; i < pts.length; i++) s += Math.hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]);
  if (closed) s += Math.hypot(pts[0][0] - pts[pts.length - 1][0], pts[0][1] - pts[pts.length - 1][1]);
  return s;
}

// radialCopies turns n copies of a shape about the centre of its bounds,
// each pushed out by r pixels along its own angle, merged into one.
function radialCopies(d: string, n: number, r: number): string {
  const b = bounds(d);
  const cx = b.x + b.w / 2, cy = b.y + b.h / 2;
  const copies = radialRepeat(Math.max(1, Math.min(360, Math.floor(n))), cx, cy, r).map((p) =>
    transformPath(transformPath(d, { x: p.x - cx, y: p.y - cy }), { rotate: p.angle + 90, ox: p.x, oy: p.y }),
  );
  return union(copies);
}

// gridCopies repeats a shape in cols × rows cells the size of its bounds,
// gap pixels apart, going right and down from where it is.
function gridCopies(d: string, cols: number, rows: number, gap: number): string {
  const b = bounds(d);
  const c = Math.max(1, Math.min(50, Math.floor(cols))), r = Math.max(1, Math.min(50, Math.floor(rows)));
  return gridRepeat(c, r, b.w, b.h, gap)
    .map((cell) => transformPath(d, { x: cell.x, y: cell.y }))
    .join("");
}

// zigzagEdge gives every outline teeth about `size` pixels long, reaching
// `depth` pixels out and in.
function zigzagEdge(d: string, size: number, depth: number): string {
  const step = Math.max(2, size);
  return flatten(d, 1)
    .map((p) => {
      const ring = p.closed ? [...p.pts, p.pts[0]] : p.pts;
      const pts: Pt[] = [];
      for (let i = 1; i < ring.length; i++) {
        const [a, b] = [ring[i - 1], ring[i]];
        const n = Math.max(1, Math.round(Math.hypot(b[0] - a[0], b[1] - a[1]) / step));
        const teeth = flatten(zigzag(a[0], a[1], b[0], b[1], depth, n), 1)[0]?.pts ?? [a, b];
        pts.push(...teeth.slice(0, -1));
      }
      if (!p.closed && ring.length) pts.push(ring[ring.length - 1]);
      return polygonPath(pts, p.closed);
    })
    .join("");
}

export type Op =
  | { op: "union" | "intersect" | "subtract" | "exclude"; with: string | string[] }
  | { op: "offset"; by: number; join?: "round" | "miter" | "square" }
  | { op: "outline"; width: number }
  | { op: "simplify"; tol?: number }
  | { op: "smooth" }
  | { op: "roughen"; amount?: number; seed?: number }
  | { op: "warp"; type: Warp["type"]; amount?: number; waves?: number }
  | { op: "roundCorners"; r: number }
  | { op: "radialRepeat"; n: number; r?: number }
  | { op: "gridRepeat"; cols: number; rows: number; gap?: number }
  | { op: "zigzag"; size?: number; depth?: number }
  | { op: "move"; x?: number; y?: number; scale?: number; rotate?: number };

// runOps applies a list of operations to a start shape in order; an
// unknown operation is an error naming it. A step may name its operation
// with "fn" instead of "op", as a scene's path layers do.
export function runOps(d: string, ops: (Op | (Omit<Op, "op"> & { fn: Op["op"] }))[]): string {
  let cur = d;
  for (const step of ops) {
    const o = (step && typeof step === "object" && "fn" in step && !("op" in step) ? { ...step, op: step.fn } : step) as Op;
    switch (o.op) {
      case "union": cur = union(cur, o.with); break;
      case "intersect": cur = intersect(cur, o.with); break;
      case "subtract": cur = subtract(cur, o.with); break;
      case "exclude": cur = exclude(cur, o.with); break;
      case "offset": cur = offset(cur, o.by, o.join); break;
      case "outline": cur = outline(cur, o.width); break;
      case "simplify": cur = simplify(cur, o.tol); break;
      case "smooth": cur = smoothPath(cur); break;
      case "roughen": cur = roughen(cur, o.amount, o.seed); break;
      case "warp": cur = warp(cur, o); break;
      case "roundCorners": cur = roundCorners(cur, o.r); break;
      case "radialRepeat": cur = radialCopies(cur, o.n, o.r ?? 0); break;
      case "gridRepeat": cur = gridCopies(cur, o.cols, o.rows, o.gap ?? 0); break;
      case "zigzag": cur = zigzagEdge(cur, o.size ?? 12, o.depth ?? 6); break;
      case "move": cur = transformPath(cur, o); break;
      default: throw new Error(`unknown path operation ${JSON.stringify((o as any)?.op)}`);
    }
  }
  return cur;
}
