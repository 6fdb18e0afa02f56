// The photo step kinds' numbers as the back end checks them, generated
// from its kinds table (scripts/fxkinds.mjs).
import table from "./fxkinds.gen.json";

export interface FieldSpec {
  min: number;
  max: number;
  default?: number;
}

export interface KindSpec {
  class: string;
  fields: Record<string, FieldSpec>;
}

export const KINDS: Record<string, KindSpec> = table;

// Kinds the tools add themselves (cut-out, retouching, trace) are not
// offered in "Add an effect…".
const OWN_TOOLS = new Set(["subject", "heal", "fill", "expand", "trace"]);
export const EFFECT_KINDS = Object.keys(KINDS).filter((k) => !OWN_TOOLS.has(k));

export function fieldsOf(kind: string): [string, FieldSpec][] {
  return Object.entries(KINDS[kind]?.fields ?? {});
}

export function fieldRange(kind: string, field: string): FieldSpec {
  const f = KINDS[kind]?.fields[field];
  if (!f) throw new Error(`no range for ${kind}.${field}`);
  return f;
}

// fieldStep: a range of a few units moves in hundredths, wider ones in
// whole numbers.
export const fieldStep = (f: FieldSpec): number => (f.max - f.min <= 20 ? 0.01 : 1);

export function moveStep<T>(list: readonly T[], i: number, by: -1 | 1): T[] {
  const j = i + by;
  if (i < 0 || i >= list.length || j < 0 || j >= list.length) return [...list];
  const out = [...list];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}
