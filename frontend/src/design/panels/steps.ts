// A photo step as the page offers, shows and checks it, from the back end's
// declared parameters (stepkinds.ts): the values a new step of a kind
// starts with, the files a parameter can take, the text form of list
// values, and the check made before a step is written.
import type { Step } from "./adjust";
import { normalHex } from "./colour";
import { KINDS, paramsOf, type ParamSpec } from "./stepkinds";

// What a new step's required values can come from: the brand's colours
// (hex) and the project's files (project-relative paths).
export interface OfferFrom {
  colours: readonly string[];
  files: readonly string[];
}

const IMAGE = /\.(png|jpe?g|webp|gif|bmp|tiff?)$/i;
const CUBE = /\.cube$/i;

// filesFor: the project files a file parameter takes.
export const filesFor = (p: ParamSpec, files: readonly string[]): string[] => files.filter((f) => (p.accept === "cube" ? CUBE : IMAGE).test(f));

// Colours for a new step when the brand has too few.
const FALLBACK = ["#141517", "#ffffff", "#e63946", "#1d3557"];

// luma orders colours dark to light (Rec. 709 weights).
function luma(hex: string): number {
  const n = parseInt(hex.slice(1), 16);
  return 0.2126 * ((n >> 16) & 255) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255);
}

function palette(colours: readonly string[], n: number): string[] {
  const own = [...new Set(colours.map((c) => normalHex(c)).filter((c): c is string => !!c))];
  return [...own, ...FALLBACK.filter((c) => !own.includes(c))].slice(0, n);
}

// offerStep: a new step of the kind with its required values filled where
// the brand or the project gives them: the first choice (the first named
// look, the first hue range), the brand's darkest and lightest colours for
// duotone and a gradient map, its colours for a mesh, the first suitable
// file. What cannot be filled (a .cube file in a project without one) is
// left for the person; checkStep then says what is missing.
export function offerStep(kind: string, from: OfferFrom): Step {
  const step: Step = { type: kind };
  const byLuma = palette(from.colours, Math.max(2, from.colours.length)).sort((a, b) => luma(a) - luma(b));
  const dark = byLuma[0];
  const light = byLuma[byLuma.length - 1];
  for (const p of paramsOf(kind)) {
    if (!p.required) continue;
    switch (p.kind) {
      case "choice":
      case "region":
        if (p.choices?.length) step[p.name] = p.choices[0];
        break;
      case "colour":
        step[p.name] = p.name === "light" ? light : dark;
        break;
      case "source":
        step[p.name] = palette(from.colours, 1)[0];
        break;
      case "file": {
        const f = filesFor(p, from.files)[0];
        if (f) step[p.name] = f;
        break;
      }
      case "stops":
        step[p.name] = [
          [0, dark],
          [1, light],
        ];
        break;
      case "colours":
        step[p.name] = palette(from.colours, 4);
        break;
    }
  }
  return step;
}

// --------------------------------------------------------------- checking

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isColour = (v: unknown): boolean => typeof v === "string" && (v.startsWith("brand.") ? v.length > 6 : /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(v));
const empty = (v: unknown): boolean => v === undefined || v === null || v === "" || v === 0 || v === false || (Array.isArray(v) && v.length === 0);

function paramFault(p: ParamSpec, v: unknown): string | null {
  if (empty(v)) return p.required ? `${p.name} is needed` : null;
  const range = p.min !== undefined && p.max !== undefined ? `${p.name} must be between ${p.min} and ${p.max}` : null;
  switch (p.kind) {
    case "number":
      if (!isNum(v)) return `${p.name} is a number`;
      return range && (v < p.min! || v > p.max!) ? range : null;
    case "whole":
      if (!isNum(v) || !Number.isInteger(v)) return `${p.name} is a whole number`;
      return range && (v < p.min! || v > p.max!) ? range : null;
    case "switch":
      return typeof v === "boolean" ? null : `${p.name} is on or off`;
    case "colour":
      return isColour(v) ? null : `${p.name} is a colour (#rrggbb)`;
    case "choice":
      return typeof v === "string" && p.choices?.includes(v) ? null : `${p.name} is one of ${p.choices?.join(", ")}`;
    case "file":
      return typeof v === "string" ? null : `${p.name} is a file in the project`;
    case "source":
      return typeof v === "string" && (!v.startsWith("#") || isColour(v)) ? null : `${p.name} is a colour (#rrggbb) or a file in the project`;
    case "region":
      return typeof v === "string" && (p.choices?.includes(v) || v.startsWith("mask:")) ? null : `${p.name} is ${p.choices?.join(", ")} or a painted mask`;
    case "curve":
      return Array.isArray(v) && v.every((q) => Array.isArray(q) && q.length === 2 && q.every((n) => isNum(n) && n >= 0 && n <= 1)) ? null : `${p.name} points must be in 0..1`;
    case "matrix":
      return Array.isArray(v) && v.length === 9 && v.every(isNum) ? null : `${p.name} is 9 numbers: the red, green and blue rows`;
    case "spots":
      return Array.isArray(v) && v.every((q) => Array.isArray(q) && q.length === 3 && q.every(isNum) && q[2] >= 1 && q[2] <= 400) ? null : `${p.name} are [x, y, r] with r from 1 to 400`;
    case "stops":
      if (!Array.isArray(v) || v.length < 2) return "needs two stops or more";
      return v.every((q) => Array.isArray(q) && q.length === 2 && isNum(q[0]) && q[0] >= 0 && q[0] <= 1 && isColour(q[1])) ? null : "a stop is a position from 0 to 1 and a colour";
    case "colours":
      return Array.isArray(v) && (v.length === 4 || v.length === 9) && v.every(isColour) ? null : `${p.name} is 4 (corners) or 9 (a 3 x 3 grid) colours`;
  }
  return null;
}

// checkStep: why the back end would refuse the step, or null. Each
// declared parameter is checked by its kind; the rules across parameters
// that the page can break are checked too.
export function checkStep(step: Step): string | null {
  const kind = KINDS[step.type];
  if (!kind) return `${step.type} is not an effect`;
  const faults = kind.params.map((p) => paramFault(p, step[p.name])).filter((f): f is string => !!f);
  if (step.type === "expand" && !["left", "top", "right", "bottom"].some((k) => isNum(step[k]) && step[k] !== 0)) faults.push("needs a side to grow");
  return faults.length ? faults.join("\n") : null;
}

// ------------------------------------------------------------ text of lists

// Curves, matrices and spots are edited as numbers in a line: points and
// spots separated by commas ("0 0, 0.5 0.6, 1 1").
export function listText(kind: "curve" | "matrix" | "spots", v: unknown): string {
  if (!Array.isArray(v)) return "";
  if (kind === "matrix") return v.join(" ");
  return v.map((q) => (Array.isArray(q) ? q.join(" ") : "")).join(", ");
}

// readList: the value of a list's text, or null when it is not numbers of
// the right count (an empty text is the empty list).
export function readList(kind: "curve" | "matrix" | "spots", text: string): number[] | number[][] | null {
  const nums = (s: string) => s.trim().split(/\s+/).filter(Boolean).map(Number);
  if (!text.trim()) return [];
  if (kind === "matrix") {
    const m = nums(text.replace(/,/g, " "));
    return m.every(Number.isFinite) ? m : null;
  }
  const size = kind === "curve" ? 2 : 3;
  const items = text.split(",").map(nums);
  return items.every((q) => q.length === size && q.every(Number.isFinite)) ? items : null;
}

// A step the back end named when it refused to render a recipe: its place
// in the recipe, its kind and the reason. The answer reads "fx: step <n>
// (<kind>): <why>" when the recipe does not check, "fx: <kind>: <why>"
// when a step fails as it runs (the first step of that kind is meant), and
// names the cut-out mask when a step that needs it finds none.
export interface StepFault {
  index: number;
  kind: string;
  why: string;
}

const NEEDS_MASK = new Set(["subject", "lensblur", "depthblur"]);

export function stepFault(recipe: readonly Step[], answer: string): StepFault | null {
  const text = answer.trim().replace(/^fx: /, "");
  const numbered = /^step (\d+) \(([^)]+)\): ([\s\S]*)$/.exec(text);
  if (numbered) {
    const index = Number(numbered[1]) - 1;
    return index >= 0 && index < recipe.length ? { index, kind: recipe[index].type, why: numbered[3] } : null;
  }
  const colon = text.indexOf(": ");
  if (colon > 0) {
    const kind = text.slice(0, colon);
    const index = recipe.findIndex((s) => s.type === kind);
    if (index >= 0) return { index, kind, why: text.slice(colon + 2) };
  }
  if (/mask/.test(text)) {
    const index = recipe.findIndex((s) => NEEDS_MASK.has(s.type) || s.region === "subject" || s.region === "background");
    if (index >= 0) return { index, kind: recipe[index].type, why: text };
  }
  return null;
}
