// The photo's recipe as the Adjust sliders edit it: each slider is one
// field of one step kind; zero takes the field out, and a step left with
// no field goes.
import { fieldRange } from "./stepkinds";

export type Step = { type: string; [k: string]: unknown };

export interface Slider {
  key: string; // the slider's name on the page
  label: string;
  kind: string;
  field: string;
  min: number;
  max: number;
  default?: number;
  step: number;
  scale: number; // shown value = value x scale
}

export const ADJUST: Slider[] = [
  { key: "exposure", label: "Exposure", kind: "grade", field: "exposure", ...fieldRange("grade", "exposure"), step: 0.05, scale: 1 },
  { key: "contrast", label: "Contrast", kind: "grade", field: "contrast", ...fieldRange("grade", "contrast"), step: 0.01, scale: 100 },
  { key: "saturation", label: "Sat", kind: "grade", field: "saturation", ...fieldRange("grade", "saturation"), step: 0.01, scale: 100 },
  { key: "warmth", label: "Wm", kind: "grade", field: "temperature", ...fieldRange("grade", "temperature"), step: 0.01, scale: 100 },
  { key: "shadows", label: "Sh", kind: "shadows", field: "shadows", ...fieldRange("shadows", "shadows"), step: 0.01, scale: 100 },
  { key: "highlights", label: "Hi", kind: "shadows", field: "highlights", ...fieldRange("shadows", "highlights"), step: 0.01, scale: 100 },
  { key: "vibrance", label: "Vib", kind: "vibrance", field: "vibrance", ...fieldRange("vibrance", "vibrance"), step: 0.01, scale: 100 },
];

export function stepsOf(v: unknown): Step[] {
  return Array.isArray(v) ? v.filter((s): s is Step => typeof s === "object" && s !== null && typeof (s as Step).type === "string") : [];
}

export function adjustValue(fx: readonly Step[], s: Slider): number {
  const v = fx.find((x) => x.type === s.kind)?.[s.field];
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

export function withAdjust(fx: readonly Step[], s: Slider, value: number): Step[] {
  const v = Math.min(s.max, Math.max(s.min, value));
  const i = fx.findIndex((x) => x.type === s.kind);
  if (i < 0) return v === 0 ? [...fx] : [...fx, { type: s.kind, [s.field]: v }];
  const step: Step = { ...fx[i] };
  if (v === 0) delete step[s.field];
  else step[s.field] = v;
  const out = [...fx];
  if (Object.keys(step).length === 1) out.splice(i, 1);
  else out[i] = step;
  return out;
}

export const FINISHED = "This looks like a finished design";

// cutoutQuestion is asked when the check took the photo for a finished
// design; null when the refusal is of another kind.
export function cutoutQuestion(reasons: readonly string[]): string | null {
  return reasons[0]?.startsWith(FINISHED) ? `${reasons.join("\n")}\n\nCut it out anyway?` : null;
}

// The styles a cut-out can wear. Each works on what the cut left opaque,
// so it goes after the cut and the styles already there.
export const CUTOUT_STYLES = [
  { kind: "stroke", label: "Outline" },
  { kind: "glow", label: "Glow" },
  { kind: "innershadow", label: "Inner shadow" },
  { kind: "bevel", label: "Bevel" },
] as const;

const CUT_KINDS = new Set<string>(["subject", ...CUTOUT_STYLES.map((s) => s.kind)]);

export function withStyle(fx: readonly Step[], kind: string, on: boolean): Step[] {
  if (!on) return fx.filter((s) => s.type !== kind);
  if (fx.some((s) => s.type === kind)) return [...fx];
  let at = fx.length;
  fx.forEach((s, i) => {
    if (CUT_KINDS.has(s.type)) at = i + 1;
  });
  return [...fx.slice(0, at), { type: kind }, ...fx.slice(at)];
}
