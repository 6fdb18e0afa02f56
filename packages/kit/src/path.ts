// SVG path data: parsing into absolute moves, lines, cubic curves and
// closes; flattening into polygons; measuring and transforming. Every
// helper takes and gives path data text so designs can chain them.
import { alongPathAt } from "./pathwalk";

export type Pt = [number, number];
export type Cmd =
  | { c: "M"; p: Pt }
  | { c: "L"; p: Pt }
  | { c: "C"; a: Pt; b: Pt; p: Pt }
  | { c: "Z" };

const NUM = /[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/y;

function tokens(d: string): (string | number)[] {
  const out: (string | number)[] = [];
  let i = 0;
  while (i < d.length) {
    const ch = d[i];
    if (/[\s,]/.test(ch)) {
      i++;
    } else if (/[MmLlHhVvCcSsQqTtAaZz]/.test(ch)) {
      out.push(ch);
      i++;
    } else {
      NUM.lastIndex = i;
      const m = NUM.exec(d);
      if (!m) throw new Error(`bad path data near "${d.slice(i, i + 12)}"`);
      out.push(Number(m[0]));
      i = NUM.lastIndex;
    }
  }
  return out;
}

// Elliptical arc to cubic curves (the SVG endpoint parameterisation).
function arcToCubics(p0: Pt, rx: number, ry: number, phi: number, large: boolean, sweep: boolean, p: Pt): Cmd[] {
  if (rx === 0 || ry === 0) return [{ c: "L", p }];
  rx = Math.abs(rx);
  ry = Math.abs(ry);
  const sin = Math.sin((phi * Math.PI) / 180), cos = Math.cos((phi * Math.PI) / 180);
  const dx = (p0[0] - p[0]) / 2, dy = (p0[1] - p[1]) / 2;
  const x1 = cos * dx + sin * dy, y1 = -sin * dx + cos * dy;
  const lam = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lam > 1) {
    rx *= Math.sqrt(lam);
    ry *= Math.sqrt(lam);
  }
  const num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  let co = Math.sqrt(Math.max(0, num / den));
  if (large === sweep) co = -co;
  const cx1 = (co * rx * y1) / ry, cy1 = (-co * ry * x1) / rx;
  const cx = cos * cx1 - sin * cy1 + (p0[0] + p[0]) / 2;
  const cy = sin * cx1 + cos * cy1 + (p0[1] + p[1]) / 2;
  const ang = (ux: number, uy: number, vx: number, vy: number) => {
    const a = Math.atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    return a;
  };
  const t1 = ang(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  let dt = ang((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  if (!sweep && dt > 0) dt -= 2 * Math.PI;
  if (sweep && dt < 0) dt += 2 * Math.PI;
  const n = Math.max(1, Math.ceil(Math.abs(dt) / (Math.PI / 2)));
  const step = dt / n;
  const k = (4 / 3) * Math.tan(step / 4);
  const out: Cmd[] = [];
  const at = (t: number): Pt => {
    const x = rx * Math.cos(t), y = ry * Math.sin(t);
    return [cos * x - sin * y + cx, sin * x + cos * y + cy];
  };
  const der = (t: number): Pt => {
    const x = -rx * Math.sin(t), y = ry * Math.cos(t);
    return [cos * x - sin * y, sin * x + cos * y];
  };
  for (let i = 0; i < n; i++) {
    const a = t1 + i * step, b = a + step;
    const pa = at(a), pb = i === n - 1 ? p : at(b), da = der(a), db = der(b);
    out.push({ c: "C", a: [pa[0] + k * da[0], pa[1] + k * da[1]], b: [pb[0] - k * db[0], pb[1] - k * db[1]], p: pb });
  }
  return out;
}

// parse reads path data into absolute commands; quadratic curves, arcs and
// the shorthand forms become cubic curves.
export function parse(d: string): Cmd[] {
  const t = tokens(String(d ?? ""));
  const out: Cmd[] = [];
  let i = 0;
  let cur: Pt = [0, 0];
  let start: Pt = [0, 0];
  let lastCtrl: Pt | null = null;
  let lastQ: Pt | null = null;
  let cmd = "";
  const num = () => {
    const v = t[i++];
    if (typeof v !== "number") throw new Error("bad path data: a number is missing");
    return v;
  };
  while (i < t.length) {
    if (typeof t[i] === "string") cmd = t[i++] as string;
    else if (!cmd) throw new Error("bad path data: it must start with a move");
    const rel = cmd === cmd.toLowerCase();
    const C = cmd.toUpperCase();
    const ox = rel ? cur[0] : 0, oy = rel ? cur[1] : 0;
    let ctrl: Pt | null = null;
    let q: Pt | null = null;
    switch (C) {
      case "M": {
        cur = [ox + num(), oy + num()];
        start = cur;
        out.push({ c: "M", p: cur });
        cmd = rel ? "l" : "L";
        break;
      }
      case "L":
        cur = [ox + num(), oy + num()];
        out.push({ c: "L", p: cur });
        break;
      case "H":
        cur = [ox + num(), cur[1]];
        out.push({ c: "L", p: cur });
        break;
      case "V":
        cur = [cur[0], oy + num()];
        out.push({ c: "L", p: cur });
        break;
      case "C": {
        const a: Pt = [ox + num(), oy + num()];
        const b: Pt = [ox + num(), oy + num()];
        cur = [ox + num(), oy + num()];
        out.push({ c: "C", a, b, p: cur });
        ctrl = b;
        break;
      }
      case "S": {
        const a: Pt = lastCtrl ? [2 * cur[0] - lastCtrl[0], 2 * cur[1] - lastCtrl[1]] : cur;
        const b: Pt = [ox + num(), oy + num()];
        cur = [ox + num(), oy + num()];
        out.push({ c: "C", a, b, p: cur });
        ctrl = b;
        break;
      }
      case "Q":
      case "T": {
        const qp: Pt = C === "Q" ? [ox + num(), oy + num()] : lastQ ? [2 * cur[0] - lastQ[0], 2 * cur[1] - lastQ[1]] : cur;
        const p: Pt = [ox + num(), oy + num()];
        out.push({
          c: "C",
          a: [cur[0] + (2 / 3) * (qp[0] - cur[0]), cur[1] + (2 / 3) * (qp[1] - cur[1])],
          b: [p[0] + (2 / 3) * (qp[0] - p[0]), p[1] + (2 / 3) * (qp[1] - p[1])],
          p,
        });
        cur = p;
        q = qp;
        break;
      }
      case "A": {
        const rx = num(), ry = num(), rot = num(), large = num() !== 0, sweep = num() !== 0;
        const p: Pt = [ox + num(), oy + num()];
        out.push(...arcToCubics(cur, rx, ry, rot, large, sweep, p));
        cur = p;
        break;
      }
      case "Z":
        out.push({ c: "Z" });
        cur = start;
        cmd = "";
        break;
    }
    lastCtrl = ctrl;
    lastQ = q;
  }
  return out;
}

const f = (v: number) => {
  const r = Math.round(v * 100) / 100;
  return Object.is(r, -0) ? "0" : String(r);
};

// serialize writes commands as compact absolute path data.
export function serialize(cmds: Cmd[]): string {
  let s = "";
  for (const c of cmds) {
    if (c.c === "Z") s += "Z";
    else if (c.c === "C") s += `C${f(c.a[0])} ${f(c.a[1])} ${f(c.b[0])} ${f(c.b[1])} ${f(c.p[0])} ${f(c.p[1])}`;
    else s += `${c.c}${f(c.p[0])} ${f(c.p[1])}`;
  }
  return s;
}

// basePath gives path data in its plain form: absolute moves, lines, cubic
// curves and closes only.
export function basePath(d: string): string {
  return serialize(parse(d));
}

export function polygonPath(pts: Pt[], closed = true): string {
  if (!pts.length) return "";
  return pts.map((p, i) => `${i ? "L" : "M"}${f(p[0])} ${f(p[1])}`).join("") + (closed ? "Z" : "");
}

// A polyline per subpath; closed marks those that ended with Z.
export interface Poly {
  pts: Pt[];
  closed: boolean;
}

function cubicAt(p0: Pt, a: Pt, b: Pt, p: Pt, t: number): Pt {
  const u = 1 - t;
  return [
    u * u * u * p0[0] + 3 * u * u * t * a[0] + 3 * u * t * t * b[0] + t * t * t * p[0],
    u * u * u * p0[1] + 3 * u * u * t * a[1] + 3 * u * t * t * b[1] + t * t * t * p[1],
  ];
}

// flatten turns path data into polylines; curves are cut into segments of
// about `tol` pixels.
export function flatten(d: string | Cmd[], tol = 1): Poly[] {
  const cmds = typeof d === "string" ? parse(d) : d;
  const out: Poly[] = [];
  let cur: Poly | null = null;
  let at: Pt = [0, 0];
  for (const c of cmds) {
    if (c.c === "M") {
      cur = { pts: [c.p], closed: false };
      out.push(cur);
      at = c.p;
      continue;
    }
    if (!cur) {
      cur = { pts: [at], closed: false };
      out.push(cur);
    }
    if (c.c === "L") {
      cur.pts.push(c.p);
      at = c.p;
    } else if (c.c === "C") {
      const len = Math.hypot(c.a[0] - at[0], c.a[1] - at[1]) + Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]) + Math.hypot(c.p[0] - c.b[0], c.p[1] - c.b[1]);
      const n = Math.max(2, Math.min(200, Math.ceil(len / Math.max(0.05, tol))));
      for (let i = 1; i <= n; i++) cur.pts.push(cubicAt(at, c.a, c.b, c.p, i / n));
      at = c.p;
    } else {
      cur.closed = true;
      const first = cur.pts[0];
      at = first;
      cur = null;
    }
  }
  return out.filter((p) => p.pts.length > 0);
}

function ringArea(pts: Pt[]): number {
  let s = 0;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) s += (pts[j][0] + pts[i][0]) * (pts[j][1] - pts[i][1]);
  return s / 2;
}

// area is the filled area of a path under the non-zero rule when its
// subpaths do not cross (holes wound the other way subtract).
export function area(d: string): number {
  return Math.abs(flatten(d, 0.25).reduce((s, p) => s + ringArea(p.pts), 0));
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function bounds(d: string): Box {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of flatten(d, 0.5)) {
    for (const [x, y] of p.pts) {
      if (x < x0) x0 = x;
      if (y < y0) y0 = y;
      if (x > x1) x1 = x;
      if (y > y1) y1 = y;
    }
  }
  if (x0 === Infinity) return { x: 0, y: 0, w: 0, h: 0 };
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// containsPoint tests a point against the path's fill (non-zero rule).
export function containsPoint(d: string, x: number, y: number): boolean {
  let wind = 0;
  for (const p of flatten(d, 0.5)) {
    const pts = p.pts;
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      const [ax, ay] = pts[j], [bx, by] = pts[i];
      if (ay <= y) {
        if (by > y && (bx - ax) * (y - ay) - (x - ax) * (by - ay) > 0) wind++;
      } else if (by <= y && (bx - ax) * (y - ay) - (x - ax) * (by - ay) < 0) wind--;
    }
  }
  return wind !== 0;
}

function polyLength(pts: Pt[], closed: boolean): number {
  let s = 0;
  for (let i = 1; i < pts.length; i++) s += Math.hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]);
  if (closed && pts.length > 1) s += Math.hypot(pts[0][0] - pts[pts.length - 1][0], pts[0][1] - pts[pts.length - 1][1]);
  return s;
}

export function pathLength(d: string): number {
  return flatten(d, 0.25).reduce((s, p) => s + polyLength(p.pts, p.closed), 0);
}

export interface PathPoint {
  x: number;
  y: number;
  angle: number; // degrees of the direction of travel
}

// pointAt gives the point at a share t (0 to 1) of the path's length.
export function pointAt(d: string, t: number): PathPoint {
  const w = alongPathAt(d);
  return w.point(Math.max(0, Math.min(1, t)) * w.length);
}

// alongPath spreads n points evenly along the path (both ends included
// for open paths).
export function alongPath(d: string, n: number): PathPoint[] {
  const polys = flatten(d, 0.25);
  const closed = polys.length === 1 && polys[0].closed;
  const w = alongPathAt(d);
  n = Math.max(1, Math.floor(n));
  const out: PathPoint[] = [];
  for (let i = 0; i < n; i++) out.push(w.point(closed ? (i / n) * w.length : n === 1 ? 0 : (i / (n - 1)) * w.length));
  return out;
}

export type Matrix = [number, number, number, number, number, number];
export interface Move {
  x?: number;
  y?: number;
  scale?: number;
  sx?: number;
  sy?: number;
  rotate?: number; // degrees about (ox, oy)
  ox?: number;
  oy?: number;
}

function matrixOf(m: Matrix | Move): Matrix {
  if (Array.isArray(m)) return m;
  const sx = m.sx ?? m.scale ?? 1, sy = m.sy ?? m.scale ?? 1;
  const r = ((m.rotate ?? 0) * Math.PI) / 180;
  const cos = Math.cos(r), sin = Math.sin(r);
  const ox = m.ox ?? 0, oy = m.oy ?? 0;
  // translate(x+ox, y+oy) rotate scale translate(-ox, -oy)
  const a = cos * sx, b = sin * sx, c = -sin * sy, d = cos * sy;
  return [a, b, c, d, (m.x ?? 0) + ox - a * ox - c * oy, (m.y ?? 0) + oy - b * ox - d * oy];
}

export function mapCmds(cmds: Cmd[], fn: (p: Pt) => Pt): Cmd[] {
  return cmds.map((c) => (c.c === "Z" ? c : c.c === "C" ? { c: "C", a: fn(c.a), b: fn(c.b), p: fn(c.p) } : { c: c.c, p: fn(c.p) }));
}

// transformPath applies a matrix [a b c d e f] or a move (x, y, scale,
// rotate about ox, oy).
export function transformPath(d: string, m: Matrix | Move): string {
  const [a, b, c, dd, e, ff] = matrixOf(m);
  return serialize(mapCmds(parse(d), ([x, y]) => [a * x + c * y + e, b * x + dd * y + ff]));
}

// fitPath scales and moves a path to fit a box, keeping its proportions
// and centring it.
export function fitPath(d: string, x: number, y: number, w: number, h: number): string {
  const b = bounds(d);
  if (!b.w && !b.h) return basePath(d);
  const s = Math.min(b.w ? w / b.w : Infinity, b.h ? h / b.h : Infinity);
  return transformPath(d, [s, 0, 0, s, x + (w - b.w * s) / 2 - b.x * s, y + (h - b.h * s) / 2 - b.y * s]);
}

// reversePath runs every subpath the other way (turning a hole into a
// fill under the non-zero rule).
export function reversePath(d: string): string {
  const cmds = parse(d);
  const subs: Cmd[][] = [];
  for (const c of cmds) {
    if (c.c === "M" || !subs.length) subs.push([]);
    subs[subs.length - 1].push(c);
  }
  let out: Cmd[] = [];
  for (const s of subs) {
    const closed = s[s.length - 1]?.c === "Z";
    const body = s.filter((c) => c.c !== "Z");
    if (!body.length) continue;
    const pts: Pt[] = body.map((c) => (c as any).p);
    const rev: Cmd[] = [{ c: "M", p: pts[pts.length - 1] }];
    for (let i = body.length - 1; i > 0; i--) {
      const c = body[i];
      if (c.c === "C") rev.push({ c: "C", a: c.b, b: c.a, p: pts[i - 1] });
      else rev.push({ c: "L", p: pts[i - 1] });
    }
    if (closed) rev.push({ c: "Z" });
    out = out.concat(rev);
  }
  return serialize(out);
}
