// Photo steps as the page offers and checks them, against the back end's
// declared parameters and, where the developer tool is built, against its
// own validation.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";

import { describe, expect, it } from "vitest";

import type { Step } from "../../src/design/panels/adjust";
import { checkStep, listText, offerStep, readList, stepFault } from "../../src/design/panels/steps";
import { EFFECT_KINDS, KIND_LIST } from "../../src/design/panels/stepkinds";
import { devTool } from "../../scripts/fxkinds.mjs";

const tool = devTool();
const haveTool = existsSync(tool);

// The back end's verdict on a recipe: "" when it is valid.
function validate(steps: Step[]): string {
  try {
    execFileSync(tool, ["fx", "validate", JSON.stringify(steps)], { stdio: "pipe" });
    return "";
  } catch (e) {
    return String((e as { stderr?: Buffer }).stderr ?? e).trim();
  }
}

const FROM = { colours: ["#f4efe4", "#1b1f5e", "#e63946"], files: ["assets/photo.jpg", "brand/looks/film.cube", "assets/notes.txt"] };
const FILE_KINDS: Record<string, string> = { lut: "file", texture: "file", displace: "map", match: "to" };

describe("offered steps", () => {
  it("every kind on offer comes with its required values, and the back end takes it", () => {
    expect(EFFECT_KINDS).toHaveLength(47);
    const offered = EFFECT_KINDS.map((k) => offerStep(k, FROM));
    for (const step of offered) expect(checkStep(step), step.type).toBeNull();
    // Recipes of twelve steps, the most one may hold: the back end names the
    // first step it refuses, and four starts of the tool instead of 47 keep
    // this quick on a busy machine.
    if (haveTool) for (let i = 0; i < offered.length; i += 12) expect(validate(offered.slice(i, i + 12))).toBe("");
  });

  it.each([
    { kind: "look", want: { type: "look", name: "film-warm" } },
    { kind: "selective", want: { type: "selective", range: "reds" } },
    { kind: "duotone", want: { type: "duotone", dark: "#1b1f5e", light: "#f4efe4" } },
    { kind: "gradientmap", want: { type: "gradientmap", stops: [[0, "#1b1f5e"], [1, "#f4efe4"]] } },
    { kind: "mesh", want: { type: "mesh", colors: ["#f4efe4", "#1b1f5e", "#e63946", "#141517"] } },
    { kind: "blend", want: { type: "blend", with: "#f4efe4" } },
    { kind: "lut", want: { type: "lut", file: "brand/looks/film.cube" } },
    { kind: "texture", want: { type: "texture", file: "assets/photo.jpg" } },
    { kind: "blur", want: { type: "blur" } },
  ])("$kind: $want", ({ kind, want }) => expect(offerStep(kind, FROM)).toEqual(want));

  it("a kind whose file the project lacks waits for one; colours fall back without a brand", () => {
    for (const [kind, field] of Object.entries(FILE_KINDS)) {
      const step = offerStep(kind, { colours: [], files: ["assets/notes.txt"] });
      expect(step[field]).toBeUndefined();
      expect(checkStep(step)).toBe(`${field} is needed`);
    }
    const duo = offerStep("duotone", { colours: [], files: [] });
    expect(checkStep(duo)).toBeNull();
    expect([duo.dark, duo.light]).toEqual(["#141517", "#ffffff"]);
  });
});

describe("checking a step before it is written", () => {
  it.each([
    { step: { type: "posterize", levels: 17 }, fault: "levels must be between 2 and 16" },
    { step: { type: "posterize", levels: 2.5 }, fault: "levels is a whole number" },
    { step: { type: "trace", levels: 1 }, fault: "levels must be between 2 and 16" },
    { step: { type: "grade", exposure: 4, contrast: -2 }, fault: "exposure must be between -3 and 3\ncontrast must be between -1 and 1" },
    { step: { type: "radialblur", kind: "twirl" }, fault: "kind is one of spin, zoom" },
    { step: { type: "duotone", dark: "#12", light: "#fff" }, fault: "dark is a colour (#rrggbb)" },
    { step: { type: "selective" }, fault: "range is needed" },
    { step: { type: "look", name: "sepia" }, fault: "name is one of film-warm, film-cool, matte, teal-orange, high-key, low-key, mono-silver, mono-warm, riso, faded, punchy, night" },
    { step: { type: "mesh", colors: ["#fff", "#000", "#f00"] }, fault: "colors is 4 (corners) or 9 (a 3 x 3 grid) colours" },
    { step: { type: "gradientmap", stops: [[0, "#000"]] }, fault: "needs two stops or more" },
    { step: { type: "curves", rgb: [[0, 0], [1.2, 1]] }, fault: "rgb points must be in 0..1" },
    { step: { type: "mixer", matrix: [1, 0, 0] }, fault: "matrix is 9 numbers: the red, green and blue rows" },
    { step: { type: "blend", with: "#zz0000" }, fault: "with is a colour (#rrggbb) or a file in the project" },
    { step: { type: "expand" }, fault: "needs a side to grow" },
    { step: { type: "swirl" }, fault: "swirl is not an effect" },
  ])("$fault", ({ step, fault }) => {
    expect(checkStep(step)).toBe(fault);
    // What the page refuses, the back end refuses too.
    if (haveTool) expect(validate([step])).not.toBe("");
  });

  it.each([
    { step: { type: "posterize", levels: 16 } },
    { step: { type: "duotone", dark: "brand.ink", light: "#ffffffff" } },
    { step: { type: "blend", with: "assets/paper.png", mode: "screen" } },
    { step: { type: "fill", region: "mask:assets/masks/m.png", feather: 4 } },
    { step: { type: "heal", spots: [[10, 20, 5]] } },
  ])("takes $step", ({ step }) => expect(checkStep(step)).toBeNull());

  it("knows every kind the back end declares", () => {
    expect(KIND_LIST.map((k) => k.type)).toHaveLength(52);
  });
});

describe("lists as text", () => {
  it.each([
    { kind: "curve" as const, text: "0 0, 0.5 0.6, 1 1", value: [[0, 0], [0.5, 0.6], [1, 1]] },
    { kind: "spots" as const, text: "10 20 5", value: [[10, 20, 5]] },
    { kind: "matrix" as const, text: "1 0 0 0 1 0 0 0 1", value: [1, 0, 0, 0, 1, 0, 0, 0, 1] },
    { kind: "curve" as const, text: "", value: [] },
  ])("$kind: $text", ({ kind, text, value }) => {
    expect(readList(kind, text)).toEqual(value);
    expect(listText(kind, value)).toBe(text);
  });

  it.each([
    { kind: "curve" as const, text: "0 0, 0.5" },
    { kind: "spots" as const, text: "1 2" },
    { kind: "matrix" as const, text: "1 x 3" },
  ])("refuses $kind $text", ({ kind, text }) => expect(readList(kind, text)).toBeNull());
});

describe("stepFault", () => {
  const recipe: Step[] = [{ type: "grade", exposure: 0.5 }, { type: "look" }, { type: "blur", radius: 4, region: "subject" }, { type: "texture", file: "gone.png" }];
  it.each([
    { answer: "fx: step 2 (look): name is one of film-warm, matte\n", want: { index: 1, kind: "look", why: "name is one of film-warm, matte" } },
    { answer: "fx: texture: gone.png: open gone.png: no such file or directory", want: { index: 3, kind: "texture", why: "gone.png: open gone.png: no such file or directory" } },
    { answer: "fx: this recipe needs photo.mask.png (the subject cut out); run cutout on the photo first", want: { index: 2, kind: "blur", why: "this recipe needs photo.mask.png (the subject cut out); run cutout on the photo first" } },
    { answer: "fx: step 9 (look): name is one of film-warm", want: null },
    { answer: "fx: photo.jpg is not a photo Lumarel can read (PNG, JPG or WebP)", want: null },
  ])("reads $answer", ({ answer, want }) => {
    expect(stepFault(recipe, answer)).toEqual(want);
  });

  it.skipIf(!haveTool)("names the step the back end refuses", () => {
    const bad: Step[] = [{ type: "grade", exposure: 0.5 }, { type: "vignette", amount: 0.3 }, { type: "grade", exposure: 9 }];
    expect(stepFault(bad, validate(bad))).toMatchObject({ index: 2, kind: "grade" });
  });
});
