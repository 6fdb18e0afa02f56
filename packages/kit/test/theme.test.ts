// Colours, themes and the accent markup of headlines.
import { describe, expect, it } from "vitest";

import { accentOn, contrast, LOOKS, mix, noWidow, shade, THEMES, themeFromBrand, themeOf, withAlpha } from "../src/index";
import { role } from "../src/theme";
import { accentRuns } from "../src/util";

describe("accent markup", () => {
  it.each([
    ["Your *headline*", [["Your ", false], ["headline", true]]],
    ["*All* of it", [["All", true], [" of it", false]]],
    ["two *big* and *bold* words", [["two ", false], ["big", true], [" and ", false], ["bold", true], [" words", false]]],
    ["5 * 3 = 15", [["5 * 3 = 15", false]]],
    ["a ** b", [["a ", false], [" b", false]]],
    ["plain", [["plain", false]]],
    ["", []],
  ])("%j", (s, want) => {
    expect(accentRuns(s).map((r) => [r.text, r.accent])).toEqual(want);
  });

  it("noWidow joins the last two words of longer texts only", () => {
    expect(noWidow("one two three four")).toBe("one two three\u00a0four");
    expect(noWidow("Big bold news")).toBe("Big bold news");
  });
});

describe("colours", () => {
  it.each([
    [() => contrast("#000000", "#ffffff"), 21],
    [() => contrast("#777", "#777777"), 1],
  ])("contrast %#", (f, want) => expect(f()).toBeCloseTo(want, 5));

  it.each([
    [mix("#000000", "#ffffff", 0.5), "#808080"],
    [shade("#ff0000", -1), "#000000"],
    [shade("#ff0000", 1), "#ffffff"],
    [withAlpha("#3861f9", 0.5), "#3861f980"],
    [withAlpha("#fff", 1), "#ffffff"],
  ])("%s is %s", (got, want) => expect(got).toBe(want));

  it("accentOn darkens a pale accent until it reads on a light ground", () => {
    const t = themeOf({ ground: "#ffffff", accent: "#ffe066" });
    expect(contrast(t.accent, "#ffffff")).toBeLessThan(3);
    expect(contrast(accentOn(t), "#ffffff")).toBeGreaterThanOrEqual(3);
    expect(accentOn(themeOf({ ground: "#ffffff", accent: "#3861f9" }))).toBe("#3861f9");
  });
});

describe("themes", () => {
  const brand = { colors: { paper: "#FFFFFF", ink: "#0b0b0c", accent: "#3861f9", sun: "#ffcc00" }, fonts: { head: { family: "Inter Tight" } } };

  it("take the brand's roles and fonts", () => {
    const t = themeFromBrand(brand);
    expect([t.bg, t.fg, t.accent, t.head]).toEqual(["#ffffff", "#0b0b0c", "#3861f9", "Inter Tight"]);
    expect(role("brand.sun", t)).toBe("#ffcc00");
    expect(role("sun", t)).toBe("#ffcc00");
    expect(role("brand.missing", t, "#123456")).toBe("#123456");
  });

  it.each([
    ["brand roles", { ground: "brand.paper", fg: "brand.ink", accent: "brand.accent" }, ["#ffffff", "#0b0b0c", "#3861f9"]],
    ["bare roles and hex", { ground: "sun", fg: "#222222", accent: "ink" }, ["#ffcc00", "#222222", "#0b0b0c"]],
    ["a preset under the starter's brand roles", { preset: "night", ground: "brand.paper", fg: "brand.ink", accent: "brand.accent" }, [THEMES.night.bg, THEMES.night.fg, THEMES.night.accent]],
    ["a preset with its own accent", { preset: "night", accent: "#ff0000" }, [THEMES.night.bg, THEMES.night.fg, "#ff0000"]],
    ["nothing", undefined, ["#ffffff", "#0b0b0c", "#3861f9"]],
  ])("a scene theme of %s", (_n, st, want) => {
    const t = themeOf(st, brand);
    expect([t.bg, t.fg, t.accent]).toEqual(want);
    for (const k of ["sub", "a2", "a3", "deep", "light"] as const) expect(t[k]).toMatch(/^#[0-9a-f]{6}$/);
  });

  it("offer the twelve photo looks as recipe steps", () => {
    expect(Object.keys(LOOKS)).toHaveLength(12);
    expect(LOOKS.matte).toEqual({ type: "look", name: "matte" });
  });
});
