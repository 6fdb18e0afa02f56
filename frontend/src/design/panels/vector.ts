// Boolean groups and vector path steps on "kit:Shape" layers. A path shape
// keeps its start path in "d", its steps in "ops" (each naming its
// operation with "fn"), and the box both are drawn in as "box".
import { transformPath } from "@lumarel/kit";
import { pathBox, shapeOutline } from "@lumarel/kit/src/shapes";
import { isObj, type Json, type Layer } from "@lumarel/scene";

import type { Op } from "../../bridge/types";

export const COMBINE_REFUSED = "Combine works on plain, unturned shapes. Remove their path steps first.";

export const BOOLEANS = [
  { fn: "union", label: "Union" },
  { fn: "subtract", label: "Subtract" },
  { fn: "intersect", label: "Intersect" },
  { fn: "exclude", label: "Exclude" },
] as const;

export type BooleanFn = (typeof BOOLEANS)[number]["fn"];

export interface StepField {
  key: string;
  label: string;
  min: number;
  max: number;
  step: number;
}

export interface StepKind {
  fn: string;
  label: string;
  defaults: Record<string, number | string>;
  fields: StepField[];
}

const f = (key: string, label: string, min: number, max: number, step = 1): StepField => ({ key, label, min, max, step });

export const STEPS: StepKind[] = [
  { fn: "outline", label: "Outline stroke", defaults: { width: 8 }, fields: [f("width", "Width", 0.5, 400, 0.5)] },
  { fn: "offset", label: "Offset", defaults: { by: 8 }, fields: [f("by", "By", -400, 400)] },
  { fn: "roundCorners", label: "Round corners", defaults: { r: 12 }, fields: [f("r", "Radius", 0, 1000)] },
  { fn: "radialRepeat", label: "Radial repeat", defaults: { n: 6, r: 0 }, fields: [f("n", "Copies", 1, 360), f("r", "Radius", 0, 5000)] },
  { fn: "simplify", label: "Simplify", defaults: { tol: 2 }, fields: [f("tol", "Tolerance", 0, 100, 0.5)] },
  { fn: "smooth", label: "Smooth", defaults: {}, fields: [] },
  { fn: "roughen", label: "Roughen", defaults: { amount: 4, seed: 1 }, fields: [f("amount", "Amount", 0, 200), f("seed", "Seed", 1, 9999)] },
  { fn: "zigzag", label: "Zigzag", defaults: { size: 12, depth: 6 }, fields: [f("size", "Size", 2, 400), f("depth", "Depth", -200, 200)] },
  { fn: "gridRepeat", label: "Grid repeat", defaults: { cols: 3, rows: 3, gap: 16 }, fields: [f("cols", "Columns", 1, 50), f("rows", "Rows", 1, 50), f("gap", "Gap", -1000, 1000)] },
  { fn: "warp", label: "Warp", defaults: { type: "arc", amount: 40 }, fields: [f("amount", "Amount", -1000, 1000)] },
];

export const WARPS = ["arc", "wave", "bulge", "flag"] as const;

export type Step = Record<string, unknown> & { fn: string };

const props = (l: Layer): Record<string, Json> => (isObj(l.props) ? l.props : {});
const frame = (l: Layer): Record<string, unknown> => (isObj(l.frame) ? l.frame : {});
const num = (v: unknown, d: number): number => (typeof v === "number" && Number.isFinite(v) ? v : d);

export const isShape = (l: Layer | null | undefined): l is Layer => !!l && l.type === "kit:Shape";

export function stepsOf(l: Layer): Step[] {
  const p = props(l);
  return p.kind === "path" && Array.isArray(p.ops) ? (p.ops.filter((s) => isObj(s) && typeof s.fn === "string") as Step[]) : [];
}

// A plain shape has a size of its own, no turn and no path steps, so its
// outline can be placed beside the others exactly.
export function isPlainShape(l: Layer | null | undefined): boolean {
  if (!isShape(l)) return false;
  const fr = frame(l);
  const sized = num(fr.w, 0) > 0 && num(fr.h, 0) > 0;
  const p = props(l);
  return sized && !num(fr.rotate, 0) && !(Array.isArray(p.ops) && p.ops.length);
}

// outlineOf: the shape's outline in its own pixels, flipped as drawn when
// asked.
export function outlineOf(l: Layer, flips: boolean): string {
  const fr = frame(l);
  const w = num(fr.w, 100), h = num(fr.h, 100);
  const p = props(l);
  let d: string;
  if (p.kind === "path") {
    const [bw, bh] = pathBox({ box: p.box, w, h });
    d = bw === w && bh === h ? String(p.d ?? "") : transformPath(String(p.d ?? ""), { sx: w / bw, sy: h / bh });
  } else d = shapeOutline(p, w, h);
  if (flips && fr.flipX === true) d = transformPath(d, [-1, 0, 0, 1, w, 0]);
  if (flips && fr.flipY === true) d = transformPath(d, [1, 0, 0, -1, 0, h]);
  return d;
}

// booleanLayer: the shapes as one path shape over their bounds: the first
// shape's outline combined with the others', in the first one's fill.
export function booleanLayer(shapes: readonly Layer[], fn: BooleanFn, id: string): Layer {
  const frames = shapes.map((l) => {
    const fr = frame(l);
    return { x: num(fr.x, 0), y: num(fr.y, 0), w: num(fr.w, 100), h: num(fr.h, 100) };
  });
  const x = Math.min(...frames.map((r) => r.x)), y = Math.min(...frames.map((r) => r.y));
  const w = Math.max(...frames.map((r) => r.x + r.w)) - x, h = Math.max(...frames.map((r) => r.y + r.h)) - y;
  const paths = shapes.map((l, i) => transformPath(outlineOf(l, true), { x: frames[i].x - x, y: frames[i].y - y }));
  const fill = props(shapes[0]).fill;
  return {
    id,
    type: "kit:Shape",
    name: BOOLEANS.find((b) => b.fn === fn)!.label,
    frame: { x, y, w, h },
    props: { kind: "path", d: paths[0], ops: [{ fn, with: paths.slice(1) }], box: [w, h], ...(fill !== undefined ? { fill } : {}) },
  };
}

// withStep: the props patch that adds a step; a shape that is no path yet
// becomes one with its outline as the start.
export function withStep(l: Layer, kind: StepKind): Record<string, unknown> {
  const step: Step = { fn: kind.fn, ...kind.defaults };
  const p = props(l);
  if (p.kind === "path") return { ops: [...stepsOf(l), step] };
  const fr = frame(l);
  const w = num(fr.w, 100), h = num(fr.h, 100);
  return { kind: "path", d: outlineOf(l, false), box: [w, h], ops: [step], shape: null, radius: null, points: null, seed: null };
}

export const stepPatch = (id: string, ops: Step[]): Op => ({ op: "patch", id, patch: { props: { ops } } });

export const changeStep = (steps: readonly Step[], i: number, key: string, value: unknown): Step[] => steps.map((s, k) => (k === i ? { ...s, [key]: value } : s));

export const removeStep = (steps: readonly Step[], i: number): Step[] => steps.filter((_, k) => k !== i);

export const stepLabel = (s: Step): string => STEPS.find((k) => k.fn === s.fn)?.label ?? BOOLEANS.find((b) => b.fn === s.fn)?.label ?? s.fn;
