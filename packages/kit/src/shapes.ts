// Shape outlines as path data, and small layout helpers that place
// repeated things.
import { flatten, parse, polygonPath, serialize, transformPath, type Cmd, type Pt } from "./path";

const f = (v: number) => String(Math.round(v * 100) / 100);

export function rectPath(x: number, y: number, w: number, h: number): string {
  return `M${f(x)} ${f(y)}H${f(x + w)}V${f(y + h)}H${f(x)}Z`;
}

// rrect is a rectangle with rounded corners (radius clamped to the sides).
export function rrect(x: number, y: number, w: number, h: number, r: number): string {
  r = Math.max(0, Math.min(r, w / 2, h / 2));
  if (!r) return rectPath(x, y, w, h);
  return (
    `M${f(x + r)} ${f(y)}H${f(x + w - r)}A${f(r)} ${f(r)} 0 0 1 ${f(x + w)} ${f(y + r)}` +
    `V${f(y + h - r)}A${f(r)} ${f(r)} 0 0 1 ${f(x + w - r)} ${f(y + h)}` +
    `H${f(x + r)}A${f(r)} ${f(r)} 0 0 1 ${f(x)} ${f(y + h - r)}V${f(y + r)}A${f(r)} ${f(r)} 0 0 1 ${f(x + r)} ${f(y)}Z`
  );
}

export function ellipsePath(cx: number, cy: number, rx: number, ry: number = rx): string {
  return `M${f(cx - rx)} ${f(cy)}A${f(rx)} ${f(ry)} 0 1 1 ${f(cx + rx)} ${f(cy)}A${f(rx)} ${f(ry)} 0 1 1 ${f(cx - rx)} ${f(cy)}Z`;
}

// starPath: a star of n points between the outer and inner radius, the
// first point straight up.
export function starPath(cx: number, cy: number, n: number, outer: number, inner = outer * 0.45): string {
  n = Math.max(2, Math.floor(n));
  const pts: Pt[] = [];
  for (let i = 0; i < n * 2; i++) {
    const r = i % 2 ? inner : outer;
    const a = (i * Math.PI) / n - Math.PI / 2;
    pts.push([cx + Math.cos(a) * r, cy + Math.sin(a) * r]);
  }
  return polygonPath(pts);
}

// A small deterministic generator: the same seed gives the same shape.
export function rng(seed: number): () => number {
  let a = (Math.floor(seed) * 2654435761) >>> 0 || 1;
  return () => {
    a ^= a << 13;
    a >>>= 0;
    a ^= a >>> 17;
    a ^= a << 5;
    a >>>= 0;
    return a / 4294967296;
  };
}

// smoothPath draws a closed (or open) Catmull-Rom curve through points.
export function smoothPath(pts: Pt[] | string, closed = true, tension = 1): string {
  if (typeof pts === "string") {
    const polys = flatten(pts, 2);
    return polys.map((p) => smoothPath(thin(p.pts, 6), p.closed, tension)).join("");
  }
  const n = pts.length;
  if (n < 3) return polygonPath(pts, closed);
  const k = tension / 6;
  const P = (i: number) => (closed ? pts[(i + n) % n] : pts[Math.max(0, Math.min(n - 1, i))]);
  let d = `M${f(pts[0][0])} ${f(pts[0][1])}`;
  const segs = closed ? n : n - 1;
  for (let i = 0; i < segs; i++) {
    const p0 = P(i - 1), p1 = P(i), p2 = P(i + 1), p3 = P(i + 2);
    d += `C${f(p1[0] + (p2[0] - p0[0]) * k)} ${f(p1[1] + (p2[1] - p0[1]) * k)} ${f(p2[0] - (p3[0] - p1[0]) * k)} ${f(p2[1] - (p3[1] - p1[1]) * k)} ${f(p2[0])} ${f(p2[1])}`;
  }
  return closed ? d + "Z" : d;
}

// thin drops points closer than min to the previous kept point.
function thin(pts: Pt[], min: number): Pt[] {
  const out: Pt[] = [];
  for (const p of pts) {
    const l = out[out.length - 1];
    if (!l || Math.hypot(p[0] - l[0], p[1] - l[1]) >= min) out.push(p);
  }
  if (out.length > 2) {
    const a = out[0], b = out[out.length - 1];
    if (Math.hypot(a[0] - b[0], a[1] - b[1]) < min) out.pop();
  }
  return out;
}

// blobPath: an organic closed blob inside the ellipse (cx, cy, rx, ry).
export function blobPath(cx: number, cy: number, rx: number, ry: number = rx, seed = 1, points = 8, wobble = 0.22): string {
  const rand = rng(seed);
  const pts: Pt[] = [];
  for (let i = 0; i < points; i++) {
    const a = (i / points) * 2 * Math.PI;
    const r = 1 - wobble + rand() * wobble;
    pts.push([cx + Math.cos(a) * rx * r, cy + Math.sin(a) * ry * r]);
  }
  return smoothPath(pts, true);
}

// dome: a half ellipse standing on the box's bottom edge.
export function dome(x: number, y: number, w: number, h: number): string {
  return `M${f(x)} ${f(y + h)}A${f(w / 2)} ${f(h)} 0 0 1 ${f(x + w)} ${f(y + h)}Z`;
}

// bubble: a speech bubble filling w × h with its tail on a corner.
export function bubble(w: number, h: number, opts: { tail?: string; r?: number } = {}): string {
  const short = Math.min(w, h);
  const r = opts.r ?? Math.round(short * 0.08);
  const t = Math.round(short * 0.12);
  const tail = opts.tail ?? "bottom-left";
  const top = tail.startsWith("top");
  const left = tail.endsWith("left");
  const by = top ? t : 0;
  const body = rrect(0, by, w, h - t, r);
  const bx = left ? Math.max(r, w * 0.12) : Math.min(w - r, w * 0.88);
  const dir = left ? 1 : -1;
  const tip = top
    ? `M${f(bx)} ${f(by + 1)}L${f(bx - dir * t * 0.2)} 0L${f(bx + dir * t * 1.2)} ${f(by + 1)}Z`
    : `M${f(bx)} ${f(h - t - 1)}L${f(bx - dir * t * 0.2)} ${f(h)}L${f(bx + dir * t * 1.2)} ${f(h - t - 1)}Z`;
  return body + tip;
}

// zigzag: a zigzag line of n teeth from (x1, y1) to (x2, y2).
export function zigzag(x1: number, y1: number, x2: number, y2: number, amp = 10, n = 8): string {
  const dx = x2 - x1, dy = y2 - y1;
  const len = Math.hypot(dx, dy) || 1;
  const nx = -dy / len, ny = dx / len;
  const pts: Pt[] = [];
  const steps = Math.max(1, Math.floor(n)) * 2;
  for (let i = 0; i <= steps; i++) {
    const t = i / steps;
    const o = i % 2 ? amp : i === 0 || i === steps ? 0 : -amp;
    pts.push([x1 + dx * t + nx * o, y1 + dy * t + ny * o]);
  }
  return polygonPath(pts, false);
}

// rosette: n petals (ellipses) turned about the centre, as one path.
export function rosette(cx: number, cy: number, n: number, r: number, petal = 0.5): string {
  let d = "";
  const pr = r / 2;
  for (let i = 0; i < n; i++) {
    const a = (i / n) * 2 * Math.PI;
    const ex = cx + Math.cos(a) * pr, ey = cy + Math.sin(a) * pr;
    const ang = (a * 180) / Math.PI;
    const rx = pr, ry = pr * petal;
    const c = Math.cos(a), s = Math.sin(a);
    d += `M${f(ex - c * rx)} ${f(ey - s * rx)}A${f(rx)} ${f(ry)} ${f(ang)} 1 1 ${f(ex + c * rx)} ${f(ey + s * rx)}A${f(rx)} ${f(ry)} ${f(ang)} 1 1 ${f(ex - c * rx)} ${f(ey - s * rx)}Z`;
  }
  return d;
}

// roundCorners rounds every corner of a polygon path (or point list) with
// radius r (shortened where the sides are short).
export function roundCorners(shape: string | Pt[], r: number): string {
  const polys = typeof shape === "string" ? flatten(shape, 1).map((p) => p.pts) : [shape];
  let out = "";
  for (const raw of polys) {
    const pts = raw.filter((p, i) => i === 0 || Math.hypot(p[0] - raw[i - 1][0], p[1] - raw[i - 1][1]) > 1e-6);
    if (pts.length > 2 && Math.hypot(pts[0][0] - pts[pts.length - 1][0], pts[0][1] - pts[pts.length - 1][1]) < 1e-6) pts.pop();
    const n = pts.length;
    if (n < 3) {
      out += polygonPath(pts);
      continue;
    }
    const cmds: Cmd[] = [];
    for (let i = 0; i < n; i++) {
      const p0 = pts[(i - 1 + n) % n], p1 = pts[i], p2 = pts[(i + 1) % n];
      const l1 = Math.hypot(p0[0] - p1[0], p0[1] - p1[1]), l2 = Math.hypot(p2[0] - p1[0], p2[1] - p1[1]);
      const rr = Math.min(r, l1 / 2, l2 / 2);
      const a: Pt = [p1[0] + ((p0[0] - p1[0]) / l1) * rr, p1[1] + ((p0[1] - p1[1]) / l1) * rr];
      const b: Pt = [p1[0] + ((p2[0] - p1[0]) / l2) * rr, p1[1] + ((p2[1] - p1[1]) / l2) * rr];
      const k = 0.5523;
      cmds.push({ c: i === 0 ? "M" : "L", p: a } as Cmd);
      cmds.push({ c: "C", a: [a[0] + (p1[0] - a[0]) * k, a[1] + (p1[1] - a[1]) * k], b: [b[0] + (p1[0] - b[0]) * k, b[1] + (p1[1] - b[1]) * k], p: b });
    }
    cmds.push({ c: "Z" });
    out += serialize(cmds);
  }
  return out;
}

// isoPt projects a point of 3D space (x right, y depth, z up) onto the
// page in the isometric view.
export function isoPt(x: number, y: number, z = 0, scale = 1): { x: number; y: number } {
  const c = Math.cos(Math.PI / 6);
  return { x: (x - y) * c * scale, y: ((x + y) * 0.5 - z) * scale };
}

export interface Cell {
  x: number;
  y: number;
  i: number;
  col: number;
  row: number;
}

// gridRepeat lays out cols × rows cells of w × h with a gap.
export function gridRepeat(cols: number, rows: number, w: number, h: number, gap = 0): Cell[] {
  const out: Cell[] = [];
  for (let r = 0; r < rows; r++) for (let c = 0; c < cols; c++) out.push({ x: c * (w + gap), y: r * (h + gap), i: r * cols + c, col: c, row: r });
  return out;
}

// radialRepeat places n points on a circle, each with its angle (degrees).
export function radialRepeat(n: number, cx: number, cy: number, r: number, start = -90): { x: number; y: number; angle: number; i: number }[] {
  const out = [];
  for (let i = 0; i < n; i++) {
    const angle = start + (360 * i) / n;
    const a = (angle * Math.PI) / 180;
    out.push({ x: cx + Math.cos(a) * r, y: cy + Math.sin(a) * r, angle, i });
  }
  return out;
}

export interface ShapeProps {
  kind?: unknown;
  shape?: unknown;
  radius?: unknown;
  points?: unknown;
  sides?: unknown;
  inner?: unknown;
  strokeWidth?: unknown;
  seed?: unknown;
  d?: unknown;
}

const n0 = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);

// shapeName: the outline a "kit:Shape" draws; "kind" names it as the
// design page writes it, "shape" as older scenes do.
export function shapeName(p: ShapeProps): string {
  const k = typeof p.kind === "string" && p.kind && p.kind !== "path" ? p.kind : "";
  if (k) return k;
  return typeof p.shape === "string" ? p.shape : typeof p.shape === "number" ? String(p.shape) : "rect";
}

// Shapes drawn as a stroke across the box rather than filling it.
export const STROKED = new Set(["line", "arrow"]);

// regularPolygon: n corners on the circle (cx, cy, r), the first straight up.
export function regularPolygon(cx: number, cy: number, n: number, r: number): string {
  n = Math.max(3, Math.floor(n));
  const pts: Pt[] = [];
  for (let i = 0; i < n; i++) {
    const a = (i * 2 * Math.PI) / n - Math.PI / 2;
    pts.push([cx + Math.cos(a) * r, cy + Math.sin(a) * r]);
  }
  return polygonPath(pts);
}

// linePath: a rule of width sw across the middle of a w × h box, ending in
// an arrow head on the right when asked.
export function linePath(w: number, h: number, sw: number, head = false): string {
  sw = Math.max(1, Math.min(sw, h));
  const y = h / 2;
  if (!head) return rectPath(0, y - sw / 2, w, sw);
  const hh = Math.max(sw, Math.min(h / 2, sw * 3));
  const hl = Math.min(w * 0.5, hh * 2);
  return polygonPath([[0, y - sw / 2], [w - hl, y - sw / 2], [w - hl, y - hh], [w, y], [w - hl, y + hh], [w - hl, y + sw / 2], [0, y + sw / 2]]);
}

// shapeOutline: the outline that a "kit:Shape" fills, as a path over a
// w × h box. Rectangles and pills keep round corners in pixels, lines and
// arrows their stroke width; the other shapes are drawn in a 0..100 box
// stretched to fit.
export function shapeOutline(p: ShapeProps, w: number, h: number): string {
  const shape = shapeName(p);
  if (shape === "rect") return rrect(0, 0, w, h, n0(p.radius, 0));
  if (shape === "pill") return rrect(0, 0, w, h, Math.min(w, h) / 2);
  if (STROKED.has(shape)) return linePath(w, h, n0(p.strokeWidth, 8), shape === "arrow");
  const corners = n0(p.sides, n0(p.points, shape === "polygon" ? 6 : 5));
  const unit =
    shape === "circle" || shape === "ellipse" ? ellipsePath(50, 50, 50, 50)
    : shape === "star" ? starPath(50, 50, corners, 50, 50 * Math.max(0.05, Math.min(1, n0(p.inner, 0.44))))
    : shape === "polygon" ? regularPolygon(50, 50, corners, 50)
    : shape === "blob" ? blobPath(50, 50, 50, 50, n0(p.seed, 1))
    : (typeof p.d === "string" && p.d) || ellipsePath(50, 50, 50, 50);
  return w === 100 && h === 100 ? unit : transformPath(unit, { sx: w / 100, sy: h / 100 });
}

// pathBox: the box a path shape's "d" is drawn in: its "box" when it has
// one, else its own size, else 100 × 100.
export function pathBox(p: { box?: unknown; w?: unknown; h?: unknown }): [number, number] {
  const ok = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;
  const b = Array.isArray(p.box) ? p.box : [];
  if (ok(b[0]) && ok(b[1])) return [b[0], b[1]];
  return [ok(p.w) ? p.w : 100, ok(p.h) ? p.h : 100];
}

// seams gives the x of every cut between the slides of a carousel.
export function seams(w: number, frames: number): number[] {
  const out: number[] = [];
  for (let k = 1; k < frames; k++) out.push(k * w);
  return out;
}

// clipPath gives the CSS clip-path of a clip shape over a w × h box: a
// shape name, or an object with "shape" and its options, or with "path".
export function clipPath(clip: unknown, w: number, h: number): string | undefined {
  let name = "";
  let o: Record<string, unknown> = {};
  const n = (v: unknown, def: number) => (typeof v === "number" && Number.isFinite(v) ? v : def);
  const s = (v: unknown, def: string) => (typeof v === "string" && v ? v : def);
  const css = (d: string) => `path("${d}")`;
  if (typeof clip === "string") name = clip;
  else if (clip && typeof clip === "object" && !Array.isArray(clip)) {
    o = clip as Record<string, unknown>;
    if (typeof o.path === "string") return css(o.path.replace(/"/g, ""));
    name = s(o.shape, "");
  } else return undefined;
  const short = Math.min(w, h);
  switch (name) {
    case "rounded":
      return `inset(0 round ${f(n(o.r, Math.round(short * 0.08)))}px)`;
    case "pill":
      return `inset(0 round ${f(short / 2)}px)`;
    case "circle":
      return "ellipse(50% 50% at 50% 50%)";
    case "arch": {
      const r = Math.min(w / 2, h);
      return css(`M0 ${f(h)}V${f(r)}A${f(w / 2)} ${f(r)} 0 0 1 ${f(w)} ${f(r)}V${f(h)}Z`);
    }
    case "bubble":
      return css(bubble(w, h, { tail: s(o.tail, "bottom-left"), r: n(o.r, Math.round(short * 0.08)) }));
    case "wave": {
      const edge = s(o.edge, "top");
      const depth = n(o.depth, Math.round(h * 0.06));
      const waves = Math.max(1, Math.round(n(o.waves, 2)));
      const steps = waves * 24;
      const pts: string[] = [];
      const len = edge === "top" || edge === "bottom" ? w : h;
      for (let i = 0; i <= steps; i++) {
        const t = (i / steps) * len;
        const d = (depth / 2) * (1 - Math.cos((i / steps) * waves * 2 * Math.PI));
        if (edge === "top") pts.push(`${f(t)} ${f(d)}`);
        else if (edge === "bottom") pts.push(`${f(w - t)} ${f(h - d)}`);
        else if (edge === "left") pts.push(`${f(d)} ${f(h - t)}`);
        else pts.push(`${f(w - d)} ${f(t)}`);
      }
      const rests: Record<string, string> = {
        top: `L${f(w)} ${f(h)}L0 ${f(h)}`,
        bottom: `L0 0L${f(w)} 0`,
        left: `L${f(w)} 0L${f(w)} ${f(h)}`,
        right: `L0 ${f(h)}L0 0`,
      };
      const rest = rests[edge];
      if (rest === undefined) return undefined;
      return css(`M${pts.join("L")}${rest}Z`);
    }
    case "scallop": {
      const size = Math.max(4, n(o.size, 56));
      const r = size / 2;
      const nx = Math.max(1, Math.round((w - size) / size));
      const ny = Math.max(1, Math.round((h - size) / size));
      const sx = (w - 2 * r) / nx;
      const sy = (h - 2 * r) / ny;
      let d = `M${f(r)} ${f(r)}`;
      for (let i = 0; i < nx; i++) d += `A${f(sx / 2)} ${f(r)} 0 0 1 ${f(r + sx * (i + 1))} ${f(r)}`;
      for (let i = 0; i < ny; i++) d += `A${f(r)} ${f(sy / 2)} 0 0 1 ${f(w - r)} ${f(r + sy * (i + 1))}`;
      for (let i = 0; i < nx; i++) d += `A${f(sx / 2)} ${f(r)} 0 0 1 ${f(w - r - sx * (i + 1))} ${f(h - r)}`;
      for (let i = 0; i < ny; i++) d += `A${f(r)} ${f(sy / 2)} 0 0 1 ${f(r)} ${f(h - r - sy * (i + 1))}`;
      return css(d + "Z");
    }
    case "blob":
      return css(blobPath(w / 2, h / 2, w / 2, h / 2, n(o.seed, 1)));
    case "notch": {
      const corner = s(o.corner, "bottom-right");
      const size = n(o.size, Math.round(short * 0.28));
      const r = Math.max(0, n(o.r, 0));
      const c = Math.min(size, w, h);
      const cornerPts: Record<string, Pt[]> = {
        "top-left": [[0, c], [c, c], [c, 0]],
        "top-right": [[w - c, 0], [w - c, c], [w, c]],
        "bottom-right": [[w, h - c], [w - c, h - c], [w - c, h]],
        "bottom-left": [[c, h], [c, h - c], [0, h - c]],
      };
      const order: [string, Pt][] = [["top-left", [0, 0]], ["top-right", [w, 0]], ["bottom-right", [w, h]], ["bottom-left", [0, h]]];
      const pts: Pt[] = [];
      for (const [nm, p] of order) {
        if (nm === corner) pts.push(...cornerPts[nm]);
        else pts.push(p);
      }
      if (r <= 0) return `polygon(${pts.map(([x, y]) => `${f(x)}px ${f(y)}px`).join(", ")})`;
      return css(roundCorners(pts, r));
    }
  }
  return undefined;
}

export { parse };
