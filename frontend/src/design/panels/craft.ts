// The photo tools' look, curves and levels helpers. The look names are the
// back end's table, in its order.
import type { Step } from "./adjust";

export const LOOKS = ["film-warm", "film-cool", "matte", "teal-orange", "high-key", "low-key", "mono-silver", "mono-warm", "riso", "faded", "punchy", "night"] as const;

export const lookOf = (fx: readonly Step[]): Step | undefined => fx.find((s) => s.type === "look");

// withLook keeps one look step: a name replaces it in place (keeping its
// amount), null takes it out.
export function withLook(fx: readonly Step[], name: string | null): Step[] {
  const i = fx.findIndex((s) => s.type === "look");
  if (name === null) return fx.filter((_, j) => j !== i);
  if (i < 0) return [...fx, { type: "look", name }];
  return fx.map((s, j) => (j === i ? { ...s, name } : s));
}

// withLookAmount sets the amount; the full amount is the default, so it
// takes the field out.
export function withLookAmount(fx: readonly Step[], amount: number): Step[] {
  const a = Math.min(1, Math.max(0, amount));
  return fx.map((s) => {
    if (s.type !== "look") return s;
    const { amount: _, ...rest } = s;
    return a === 1 ? (rest as Step) : { ...rest, amount: a };
  });
}

export type Point = [number, number];

// A curves step holds one list of points per channel: rgb for all three,
// then r, g and b on their own.
export const CHANNELS = ["rgb", "r", "g", "b"] as const;
export type Channel = (typeof CHANNELS)[number];

export function curvePoints(fx: readonly Step[], channel: Channel = "rgb"): Point[] {
  const c = fx.find((s) => s.type === "curves");
  const list = Array.isArray(c?.[channel]) ? (c[channel] as unknown[]) : [];
  return list.filter((p): p is Point => Array.isArray(p) && p.length === 2 && p.every((n) => typeof n === "number" && Number.isFinite(n)));
}

const unit = (n: number): number => Math.round(Math.min(1, Math.max(0, n)) * 1000) / 1000;

// movePoint moves point i (or adds one when i is -1) and keeps the list in
// x order; points are kept within 0..1, which the validator requires. It
// answers the list and where the moved point went.
export function movePoint(points: readonly Point[], i: number, to: Point): [Point[], number] {
  const p: Point = [unit(to[0]), unit(to[1])];
  const out = i < 0 ? [...points, p] : points.map((q, j) => (j === i ? p : q));
  out.sort((a, b) => a[0] - b[0]);
  return [out, out.indexOf(p)];
}

// withCurve writes one channel's list of the curves step (a new step goes
// first); an empty list drops the channel, and a step left with no channel
// goes.
export function withCurve(fx: readonly Step[], points: readonly Point[], channel: Channel = "rgb"): Step[] {
  const i = fx.findIndex((s) => s.type === "curves");
  if (i < 0) return points.length ? [{ type: "curves", [channel]: [...points] }, ...fx] : [...fx];
  const step: Step = { ...fx[i], [channel]: [...points] };
  if (!points.length) delete step[channel];
  const keep = CHANNELS.some((k) => Array.isArray(step[k]) && (step[k] as unknown[]).length);
  return keep ? fx.map((s, j) => (j === i ? step : s)) : fx.filter((_, j) => j !== i);
}

export const resetCurves = (fx: readonly Step[]): Step[] => fx.filter((s) => s.type !== "curves");

// nearestPoint finds the point within reach (in the 0..1 box) of a click.
export function nearestPoint(points: readonly Point[], at: Point, reach = 0.05): number {
  let best = -1;
  let dist = reach;
  points.forEach((p, i) => {
    const d = Math.hypot(p[0] - at[0], p[1] - at[1]);
    if (d <= dist) {
      best = i;
      dist = d;
    }
  });
  return best;
}

// histogram counts the RGBA pixels' luminance in 256 bins; transparent
// pixels don't count.
export function histogram(rgba: ArrayLike<number>): number[] {
  const bins = new Array<number>(256).fill(0);
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    if (rgba[i + 3] === 0) continue;
    const y = Math.round(0.2126 * rgba[i] + 0.7152 * rgba[i + 1] + 0.0722 * rgba[i + 2]);
    bins[Math.min(255, y)]++;
  }
  return bins;
}

// Regions a step can be kept to: any of them on craft kinds, none on basic
// kinds; of the kinds with rules of their own, a fill only removes the
// subject, the background or a mask.
export const REGIONS = ["subject", "background", "top", "bottom", "left", "right", "center"] as const;

export function regionsFor(kind: string, cls: string | undefined): readonly string[] | null {
  if (kind === "fill") return ["subject", "background"];
  return cls === "craft" ? REGIONS : null;
}

export const isMask = (region: unknown): region is string => typeof region === "string" && region.startsWith("mask:");

// withRegion: the whole photo drops the region and its feather.
export function withRegion(step: Step, region: string): Step {
  const { region: _r, feather: _f, ...rest } = step;
  return region ? { ...step, region } : (rest as Step);
}

// A painted mask keeps the step's feather, else softens by 12 px.
export const withMask = (step: Step, path: string): Step => ({ ...step, region: `mask:${path}`, feather: typeof step.feather === "number" ? step.feather : 12 });
