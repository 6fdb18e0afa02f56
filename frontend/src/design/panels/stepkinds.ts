// The photo step kinds and their parameters as the back end declares them,
// generated from `lumarel-dev fx kinds` (scripts/fxkinds.mjs).
import table from "./fxkinds.gen.json";

export type ParamKind = "number" | "whole" | "switch" | "colour" | "choice" | "file" | "source" | "region" | "curve" | "stops" | "colours" | "matrix" | "spots";

export interface ParamSpec {
  name: string;
  kind: ParamKind;
  min?: number;
  max?: number;
  default?: number | string;
  unit?: "px" | "deg";
  choices?: string[];
  accept?: "image" | "cube";
  required: boolean;
}

export interface KindSpec {
  type: string;
  class: "basic" | "craft" | "whole";
  params: ParamSpec[];
}

export const KIND_LIST = table as KindSpec[];
export const KINDS: Record<string, KindSpec> = Object.fromEntries(KIND_LIST.map((k) => [k.type, k]));

// Kinds the tools add themselves (cut-out, retouching, trace) are not
// offered in "Add an effect…".
const OWN_TOOLS = new Set(["subject", "heal", "fill", "expand", "trace"]);
export const EFFECT_KINDS = KIND_LIST.map((k) => k.type).filter((k) => !OWN_TOOLS.has(k));

export const paramsOf = (kind: string): ParamSpec[] => KINDS[kind]?.params ?? [];

export interface FieldRange {
  min: number;
  max: number;
  default?: number;
}

// fieldRange: a checked number's range and default.
export function fieldRange(kind: string, field: string): FieldRange {
  const p = paramsOf(kind).find((q) => q.name === field);
  if (!p || p.min === undefined || p.max === undefined) throw new Error(`no range for ${kind}.${field}`);
  return typeof p.default === "number" ? { min: p.min, max: p.max, default: p.default } : { min: p.min, max: p.max };
}

// fieldStep: whole numbers move by one, a range of a few units in
// hundredths, wider ones in whole numbers.
export const fieldStep = (p: { kind?: ParamKind; min?: number; max?: number }): number =>
  p.kind === "whole" || p.min === undefined || p.max === undefined || p.max - p.min > 20 ? 1 : 0.01;

export function moveStep<T>(list: readonly T[], i: number, by: -1 | 1): T[] {
  const j = i + by;
  if (i < 0 || i >= list.length || j < 0 || j >= list.length) return [...list];
  const out = [...list];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}
