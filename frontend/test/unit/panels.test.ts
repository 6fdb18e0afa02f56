import { area, containsPoint, runOps } from "@lumarel/kit";
import type { Layer } from "@lumarel/scene";
import { describe, expect, it } from "vitest";

import type { Family, Scene } from "../../src/bridge/types";
import { ADJUST, cutoutQuestion, withAdjust } from "../../src/design/panels/adjust";
import { layout, readBoard, type Board, type BoardDesign } from "../../src/design/panels/board";
import { curvePoints, histogram, LOOKS, regionsFor, withMask, withRegion, movePoint, nearestPoint, resetCurves, withCurve, withLook, withLookAmount } from "../../src/design/panels/craft";
import { brandRoleFor, firstFreeRole, normalHex, roleTitle, shownColour, withRecent } from "../../src/design/panels/colour";
import { replaceOps } from "../../src/design/panels/componentOps";
import { boundsOf, componentId, componentRecord, recordFromInstance } from "../../src/design/panels/components";
import { filterFamilies, fontState, offersTyped } from "../../src/design/panels/fonts";
import { addSpot, healSteps, toPhoto, type Spot } from "../../src/design/panels/heal";
import { lookOps, MIXED, opacityValue, readLook, withDesignValue } from "../../src/design/panels/look";
import { imageUnder, replacePictureOp } from "../../src/design/doc/place";
import { scrubValue } from "../../src/design/panels/scrub";
import { fieldRange, KINDS, moveStep } from "../../src/design/panels/stepkinds";
import { fitTrace, parseTrace } from "../../src/design/panels/trace";
import { rawProps } from "../../src/design/panels/selection";
import { booleanLayer, isPlainShape, outlineOf, STEPS, withStep } from "../../src/design/panels/vector";
import { canDropInto, indexBefore, layerRows, moveLayer, partRows, renamed, rowAt, type Row } from "../../src/design/panels/tree";

const d = (id: string, width = 1000, frames = 1, height = 1000): BoardDesign => ({ id, width, height, frames });

describe("board layout", () => {
  it.each([
    {
      name: "one titled section and two designs outside it: a second section 'More'",
      board: { sections: [{ title: "Launch", designs: ["a"] }], at: {} },
      designs: [d("a"), d("b"), d("c")],
      sections: [{ title: "Launch", y: 0 }, { title: "More", y: 220 + 1000 + 240 }],
      places: { a: [0, 220], b: [0, 1680], c: [1160, 1680] },
    },
    {
      name: "no titled section: the rest stays untitled",
      board: { sections: [], at: {} },
      designs: [d("a"), d("b")],
      sections: [{ title: "", y: 0 }],
      places: { a: [0, 0], b: [1160, 0] },
    },
    {
      name: "a stored place at [-50, 20] is kept at x 0",
      board: { sections: [], at: { a: [-50, 20] as [number, number] } },
      designs: [d("a")],
      sections: [{ title: "", y: 0 }],
      places: { a: [0, 20] },
    },
    {
      name: "a row wraps before x 4800; a slide set is one wide slot",
      board: { sections: [], at: {} },
      designs: [d("a", 1080, 3), d("b", 1080), d("c", 1080)],
      sections: [{ title: "", y: 0 }],
      // a is 3*1080 + 2*48 = 3336 wide; b would end at 3496 + 1080 = 4576; c passes 4800
      places: { a: [0, 0], b: [3496, 0], c: [0, 1240] },
    },
    {
      name: "unknown ids skipped, a design listed twice placed once",
      board: { sections: [{ title: "A", designs: ["zz", "a", "a"] }, { title: "B", designs: ["a", "b"] }], at: {} },
      designs: [d("a"), d("b")],
      sections: [{ title: "A", y: 0 }, { title: "B", y: 1460 }],
      places: { a: [0, 220], b: [0, 1680] },
    },
  ])("$name", ({ board, designs, sections, places }) => {
    const laid = layout(board as Board, designs);
    expect(laid.sections.map((s) => ({ title: s.title, y: s.y }))).toEqual(sections);
    expect(Object.fromEntries(laid.places.map((p) => [p.id, [p.x, p.y]]))).toEqual(places);
    expect(laid.width).toBe(Math.max(...laid.places.map((p) => p.x + p.w)));
  });

  it.each(["", "nope", "[]", '{"sections": 3, "at": {"a": [1, "x"], "b": [null, 2]}}'])("reads %j as an empty board", (text) => {
    expect(readBoard(text)).toEqual({ sections: [], at: {} });
  });
});

describe("colours", () => {
  it.each([
    ["#ABCDEF", "#abcdef"],
    ["abc", "#aabbcc"],
    [" #0f0 ", "#00ff00"],
    ["#abcd", null],
    ["red", null],
    ["#gggggg", null],
    ["", null],
  ])("normalHex(%j) = %j", (text, want) => expect(normalHex(text)).toBe(want));

  it.each([
    [[], "colour1"],
    [[{ role: "colour1", hex: "#000" }], "colour2"],
    [[{ role: "colour1", hex: "#000" }, { role: "colour3", hex: "#000" }], "colour2"],
    [[{ role: "colour2", hex: "#000" }, { role: "accent", hex: "#000" }], "colour1"],
  ])("the first free role after %j is %s", (colors, want) => expect(firstFreeRole(colors)).toBe(want));

  const colors = [
    { role: "ink", hex: "#111111" },
    { role: "accent_2", hex: "#FF0066" },
  ];
  it("shows tokens as their role's colour and matches custom colours to roles", () => {
    expect(shownColour("brand.accent_2", colors)).toBe("#ff0066");
    expect(shownColour("brand.gone", colors)).toBeNull();
    expect(shownColour("#ABC", colors)).toBe("#aabbcc");
    expect(brandRoleFor("#ff0066", colors)).toBe("accent_2");
    expect(brandRoleFor("#ff0067", colors)).toBeNull();
    expect(roleTitle("accent_2")).toBe("Accent 2");
    expect(roleTitle("deep-blue")).toBe("Deep blue");
  });

  it("keeps the last 12 distinct recent colours, newest first", () => {
    let r: string[] = [];
    for (let i = 0; i < 14; i++) r = withRecent(r, `#0000${i.toString(16).padStart(2, "0")}`);
    r = withRecent(r, "#00000D");
    expect(r).toHaveLength(12);
    expect(r[0]).toBe("#00000d");
    expect(r.filter((c) => c === "#00000d")).toHaveLength(1);
    expect(withRecent(r, "nope")).toEqual(r);
  });
});

describe("font picker", () => {
  const fam = (family: string, category = "display"): Family => ({ family, category, weights: [400] });
  const all = [fam("Roboto Slab", "serif"), fam("Inter"), fam("Noto Serif", "serif"), fam("Robotic"), fam("Pacifico", "handwriting")];
  it.each([
    ["rob", ["Roboto Slab", "Robotic"]],
    ["serif", ["Roboto Slab", "Noto Serif"]],
    ["ser", ["Roboto Slab", "Noto Serif"]],
    ["o", ["Roboto Slab", "Noto Serif", "Robotic", "Pacifico"]],
    ["ifi", ["Pacifico"]],
  ])("search %j", (q, want) => expect(filterFamilies(all, q).map((f) => f.family)).toEqual(want));

  it("starts-with matches come first and the list stops at 60", () => {
    const many = Array.from({ length: 100 }, (_, i) => fam(`Zed ${i}`));
    expect(filterFamilies([...many, fam("Bzed")], "zed")).toHaveLength(60);
    expect(filterFamilies([fam("Bzed"), fam("Zed")], "zed").map((f) => f.family)).toEqual(["Zed", "Bzed"]);
    expect(offersTyped(all, "inter")).toBe(false);
    expect(offersTyped(all, "Inte")).toBe(true);
    expect(offersTyped(all, " ")).toBe(false);
  });

  it.each([
    [undefined, false, "Not set"],
    [{ family: "Inter", source: "google", status: "pending" }, false, "Will download when online"],
    [{ family: "X", source: "google", status: "missing" }, false, "Not on Google Fonts. Upload the font files"],
    [{ family: "Switzer", source: "app", status: "installed" }, false, "Built into Lumarel"],
    [{ family: "Mine", source: "upload", status: "installed", files: [{}] }, false, "Uploaded, 1 file"],
    [{ family: "Mine", source: "upload", status: "installed", files: [{}, {}] }, false, "Uploaded, 2 files"],
    [{ family: "Inter", source: "google", status: "installed" }, false, "Google Fonts"],
    [{ family: "Inter", source: "google", status: "installed" }, true, "Installing from Google Fonts"],
  ])("font %j (setting %s) reads %j", (font, setting, want) => expect(fontState(font as never, setting)).toBe(want));
});

describe("component ids", () => {
  it.each([
    ["Badge", [], "badge"],
    ["Badge", ["badge"], "badge-2"],
    ["Badge", ["badge", "badge-2"], "badge-3"],
    ["  Price tag!! 2024 ", [], "price-tag-2024"],
    ["***", [], "component"],
    ["Ünïcode Ω", [], "n-code"],
    ["a".repeat(39) + " b", [], "a".repeat(39)],
  ])("%j with %j taken is %s", (name, taken, want) => expect(componentId(name, taken)).toBe(want));
});

describe("heal painting", () => {
  it("keeps a spot only more than half a radius from the last", () => {
    let s: Spot[] = [];
    for (const p of [[0, 0, 20], [5, 0, 20], [10, 0, 20], [11, 0, 20], [30, 0, 20]] as Spot[]) s = addSpot(s, p);
    expect(s).toEqual([
      [0, 0, 20],
      [11, 0, 20],
      [30, 0, 20],
    ]);
  });

  it.each([
    { name: "copy at half size doubles to photo pixels", scale: 0.5, spots: [[100, 50, 10]] as Spot[], want: [[200, 100, 20]] },
    { name: "a big brush on a small copy is clamped to 400", scale: 0.25, spots: [[10, 10, 400]] as Spot[], want: [[40, 40, 400]] },
    { name: "a tiny brush keeps radius 1", scale: 1, spots: [[1, 1, 0.2]] as Spot[], want: [[1, 1, 1]] },
  ])("$name", ({ scale, spots, want }) => expect(toPhoto(spots, scale)).toEqual(want));

  it("100 spots become two heal steps of 80 and 20, none dropped", () => {
    const spots = Array.from({ length: 100 }, (_, i) => [i * 10, 0, 4] as Spot);
    const steps = healSteps(spots);
    expect(steps.map((s) => s.spots.length)).toEqual([80, 20]);
    expect(steps.flatMap((s) => s.spots)).toEqual(spots);
    expect(healSteps([])).toEqual([]);
  });
});

describe("trace", () => {
  it("reads only the view box and path data", () => {
    const t = parseTrace(
      `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100" onload="alert(1)"><script>alert(2)</script>` +
        `<path d="M0 0L10 0Z" fill="#AA0000" onclick="x()"/><path d="" /><g><path d="M1 1Z" fill="url(#x)"/></g></svg>`,
    );
    expect(t).toEqual({ viewBox: [0, 0, 200, 100], paths: [{ d: "M0 0L10 0Z", fill: "#aa0000" }, { d: "M1 1Z", fill: null }] });
  });

  it.each(["<html></html>", "<svg viewBox='0 0 0 10'/>", "<svg viewBox='0 0 10'/>", "not xml <"])("refuses %j", (svg) => expect(() => parseTrace(svg)).toThrow());

  it.each([
    { name: "cover centred", fit: "cover", pos: "", want: { x: -100, y: 0, w: 400, h: 200 } },
    { name: "contain centred", fit: "contain", pos: "50% 50%", want: { x: 0, y: 50, w: 200, h: 100 } },
    { name: "cover pinned left", fit: "cover", pos: "left", want: { x: 0, y: 0, w: 400, h: 200 } },
    { name: "contain at the top", fit: "contain", pos: "50% 0%", want: { x: 0, y: 0, w: 200, h: 100 } },
  ])("fits $name", ({ fit, pos, want }) => expect(fitTrace([0, 0, 200, 100], { x: 0, y: 0, w: 200, h: 200 }, fit, pos)).toEqual(want));
});

describe("design tab writes", () => {
  const scene: Scene = {
    layers: [
      { id: "h1", type: "kit:Headline", props: { color: "brand.ink", size: 80 }, opacity: 0.5 },
      { id: "s1", type: "kit:Shape", props: { fill: "#ff0000", size: 80 } },
    ],
    parts: { "part-1": { color: "#00ff00" } },
  };
  it("a look change is 'part' on parts, props on layers, fill on shapes and opacity on the layer", () => {
    const t = [
      { id: "h1", part: false },
      { id: "s1", part: false },
      { id: "part-1", part: true },
    ];
    expect(lookOps(scene, t, "color", "#123456")).toEqual([
      { op: "patch", id: "h1", patch: { props: { color: "#123456" } } },
      { op: "patch", id: "s1", patch: { props: { fill: "#123456" } } },
      { op: "part", id: "part-1", patch: { color: "#123456" } },
    ]);
    expect(lookOps(scene, t.slice(0, 1), "opacity", null)).toEqual([{ op: "patch", id: "h1", patch: { opacity: null } }]);
    expect(readLook(scene, t, "color")).toBe(MIXED);
    expect(readLook(scene, t.slice(0, 2), "size")).toBe(80);
    expect(readLook(scene, t.slice(2), "size")).toBeUndefined();
  });

  it("design values change a copy; null removes them; 100 % clears opacity", () => {
    const s: Scene = { layers: [], theme: { ground: "brand.paper", fg: "brand.ink" }, opacity: 0.4 };
    expect(withDesignValue(s, ["theme", "ground"], "#000000").theme).toEqual({ ground: "#000000", fg: "brand.ink" });
    expect(withDesignValue(s, ["theme", "fg"], null).theme).toEqual({ ground: "brand.paper" });
    expect("opacity" in withDesignValue(s, ["opacity"], opacityValue(100))).toBe(false);
    expect(withDesignValue(s, ["opacity"], opacityValue(35)).opacity).toBe(0.35);
    expect(s.theme).toEqual({ ground: "brand.paper", fg: "brand.ink" });
  });
});

describe("label scrubbing", () => {
  it.each([
    { name: "plain", start: 10, dx: 5, keys: {}, want: 15 },
    { name: "Shift is ten times faster", start: 10, dx: 5, keys: { shift: true }, want: 60 },
    { name: "Alt is ten times slower", start: 10, dx: 5, keys: { alt: true }, want: 10.5 },
    { name: "crossing zero holds there for 4 px", start: 3, dx: -7, keys: {}, want: 0 },
    { name: "then moves on", start: 3, dx: -9, keys: {}, want: -2 },
    { name: "from zero the first 4 px hold", start: 0, dx: 4, keys: {}, want: 0 },
    { name: "no hold where the range does not span zero", start: 3, dx: -9, keys: {}, min: 0, want: 0 },
    { name: "clamped to the range", start: 90, dx: 50, keys: {}, max: 100, want: 100 },
  ])("$name", ({ start, dx, keys, want, ...r }) => expect(scrubValue(start, dx, { step: 1, ...r }, keys)).toBe(want));
});

describe("layer tree moves", () => {
  const tree = () => [
    { id: "a", type: "kit:Headline" },
    { id: "g", type: "group", children: [{ id: "g1", type: "image" }, { id: "g2", type: "kit:Shape" }] },
    { id: "b", type: "kit:Sub" },
  ];
  const ids = (ls: unknown): unknown => (ls as { id: string; children?: unknown[] }[]).map((l) => (l.children ? [l.id, ids(l.children)] : l.id));
  it.each([
    { name: "down within the top list", id: "a", parent: null, index: 3, want: ["g", "b", "a"].map((x) => (x === "g" ? ["g", ["g1", "g2"]] : x)) },
    { name: "up within the top list", id: "b", parent: null, index: 0, want: ["b", "a", ["g", ["g1", "g2"]]] },
    { name: "into a group", id: "a", parent: "g", index: 1, want: [["g", ["g1", "a", "g2"]], "b"] },
    { name: "out of a group", id: "g2", parent: null, index: 0, want: ["g2", "a", ["g", ["g1"]], "b"] },
    { name: "not into a layer that is no group", id: "a", parent: "b", index: 0, want: null },
    { name: "not into itself", id: "g", parent: "g", index: 0, want: null },
    { name: "an unknown layer", id: "zz", parent: null, index: 0, want: null },
  ])("$name", ({ id, parent, index, want }) => {
    const t = tree();
    const moved = moveLayer(t as never, id, parent, index);
    expect(moved === null ? null : ids(moved)).toEqual(want);
    expect(t).toEqual(tree());
  });

  it("rows mark components and layouts, and a blank rename keeps the name", () => {
    const rows = layerRows([
      { id: "c", type: "group", props: { component: "badge" }, children: [{ id: "c--x", name: "X", type: "image" }] },
      { id: "l", type: "group", props: { layout: { dir: "row" } }, hidden: true },
    ]);
    const flat = (rs: typeof rows, depth = 0): unknown[] => rs.flatMap((r) => [[r.id, r.name, r.kind, depth, r.hidden], ...flat(r.children ?? [], depth + 1)]);
    expect(flat(rows)).toEqual([
      ["c", "c", "component", 0, false],
      ["c--x", "X", "image", 1, false],
      ["l", "l", "layout", 0, true],
    ]);
    expect([renamed("Old", "  "), renamed("Old", " New ")]).toEqual(["Old", "New"]);
  });
});

describe("asset drops on a poster", () => {
  const box = (id: string, x: number, y: number, w: number, h: number, role: "image" | "text" = "image", kind: "layer" | "part" = "layer") => ({ id, kind, x, y, w, h, role });
  const boxes = [box("bg", 0, 0, 1000, 1000), box("pic", 100, 100, 200, 200), box("t", 100, 100, 50, 50, "text"), box("part-img", 120, 120, 10, 10, "image", "part")];
  it.each([
    { at: [150, 150], want: "pic" },
    { at: [125, 125], want: "pic" },
    { at: [900, 900], want: "bg" },
    { at: [1200, 5], want: null },
  ])("the point $at lands on $want", ({ at, want }) => expect(imageUnder(boxes, at[0], at[1], (id) => id !== "t")?.id ?? null).toBe(want));

  it("replaces the picture and resets its crop position", () => {
    expect(replacePictureOp("pic", "a1")).toEqual({ op: "patch", id: "pic", patch: { props: { src: "a1", pos: null } } });
  });
});

describe("photo step kinds", () => {
  it("the page's table is what the back end's tool prints (run scripts/fxkinds.mjs after changing the kinds)", async (ctx) => {
    const { devTool, kindsFrom, OUT } = await import("../../scripts/fxkinds.mjs");
    const { existsSync, readFileSync, statSync } = await import("node:fs");
    const { join } = await import("node:path");
    const kinds = join(OUT, "..", "..", "..", "..", "..", "src", "fx", "kinds.cpp");
    // A tool built before the kinds last changed cannot tell; the back
    // end's unit tests hold the same without it.
    if (!existsSync(devTool()) || statSync(devTool()).mtimeMs < statSync(kinds).mtimeMs) return ctx.skip();
    expect(readFileSync(OUT, "utf8")).toBe(kindsFrom(devTool()));
  });

  it("the sliders take the back end's ranges", () => {
    expect(ADJUST.map((s) => [s.label, s.kind, s.field, s.min, s.max])).toEqual([
      ["Exposure", "grade", "exposure", -3, 3],
      ["Contrast", "grade", "contrast", -1, 1],
      ["Sat", "grade", "saturation", -1, 1],
      ["Wm", "grade", "temperature", -1, 1],
      ["Sh", "shadows", "shadows", -1, 1],
      ["Hi", "shadows", "highlights", -1, 1],
      ["Vib", "vibrance", "vibrance", -1, 1],
    ]);
    expect(fieldRange("hdr", "radius")).toEqual({ min: 0, max: 200, default: 40 });
    expect(fieldRange("posterize", "levels")).toEqual({ min: 2, max: 16, default: 4 });
  });

  const exp = ADJUST[0];
  const vib = ADJUST[6];
  it.each([
    { name: "adds the step when missing", fx: [{ type: "blur", radius: 4 }], s: exp, v: 0.5, want: [{ type: "blur", radius: 4 }, { type: "grade", exposure: 0.5 }] },
    { name: "sets the field in the first step of its kind", fx: [{ type: "grade", contrast: 0.2 }], s: exp, v: -1, want: [{ type: "grade", contrast: 0.2, exposure: -1 }] },
    { name: "zero takes the field out", fx: [{ type: "grade", contrast: 0.2, exposure: 1 }], s: exp, v: 0, want: [{ type: "grade", contrast: 0.2 }] },
    { name: "a step left empty goes", fx: [{ type: "vibrance", vibrance: 0.3 }, { type: "blur" }], s: vib, v: 0, want: [{ type: "blur" }] },
    { name: "kept inside the range", fx: [], s: exp, v: 9, want: [{ type: "grade", exposure: 3 }] },
    { name: "zero on no step adds nothing", fx: [], s: vib, v: 0, want: [] },
  ])("$name", ({ fx, s, v, want }) => expect(withAdjust(fx, s, v)).toEqual(want));

  it("moves steps up and down within the stack", () => {
    expect(moveStep(["a", "b", "c"], 1, -1)).toEqual(["b", "a", "c"]);
    expect(moveStep(["a", "b", "c"], 1, 1)).toEqual(["a", "c", "b"]);
    expect(moveStep(["a", "b"], 0, -1)).toEqual(["a", "b"]);
  });

  it.each([
    [["This looks like a finished design: 4 lines of text.", "Flat colour."], "This looks like a finished design: 4 lines of text.\nFlat colour.\n\nCut it out anyway?"],
    [["No subject found.", "This looks like a finished design"], null],
    [[], null],
  ])("a refusal %j asks %j", (reasons, want) => expect(cutoutQuestion(reasons)).toBe(want));
});

describe("component records", () => {
  it("places the selected layers relative to their bounds, without pins", () => {
    const layers = [
      { id: "a", type: "kit:Shape", pins: ["frame"], frame: { x: 100, y: 50, w: 20, h: 20 } },
      { id: "b", type: "kit:Sub", frame: { x: 130, y: 90, w: 40, h: 10 } },
    ];
    const b = boundsOf(layers.map((l) => l.frame));
    expect(b).toEqual({ x: 100, y: 50, w: 70, h: 50 });
    expect(componentRecord("badge", "  ", layers, b)).toEqual({
      id: "badge",
      name: "Component",
      w: 70,
      h: 50,
      layers: [
        { id: "a", type: "kit:Shape", frame: { x: 0, y: 0, w: 20, h: 20 } },
        { id: "b", type: "kit:Sub", frame: { x: 30, y: 40, w: 40, h: 10 } },
      ],
    });
    expect(layers[0].pins).toEqual(["frame"]);
  });

  it.each([
    { name: "size from the box", box: { w: 80.4, h: 40 }, frame: { w: 10, h: 10 }, want: [80, 40] },
    { name: "size from the frame", box: null, frame: { w: 10, h: 12 }, want: [10, 12] },
    { name: "100 when unknown", box: null, frame: {}, want: [100, 100] },
  ])("push rebuilds the record: $name", ({ box, frame, want }) => {
    const inst = { id: "badge-1", name: "Badge", type: "group", frame, props: { component: "badge" }, children: [{ id: "badge-1--dot", type: "kit:Shape" }, { id: "other", type: "kit:Sub" }] };
    const r = recordFromInstance(inst, box);
    expect([r.w, r.h]).toEqual(want);
    expect(r.id).toBe("badge");
    expect((r.layers as { id: string }[]).map((l) => l.id)).toEqual(["dot", "other"]);
  });

  it("the instance replaces the selection at the first one's place", () => {
    const scene: Scene = { layers: [{ id: "x" }, { id: "a" }, { id: "g", type: "group", children: [{ id: "b" }, { id: "c" }] }, { id: "d" }] };
    expect(replaceOps(scene, ["d", "a"], { id: "i" })).toEqual([{ op: "remove", id: "d" }, { op: "remove", id: "a" }, { op: "add", layer: { id: "i" }, index: 2 }]);
    expect(replaceOps(scene, ["c", "b"], { id: "i" })).toEqual([{ op: "remove", id: "c" }, { op: "remove", id: "b" }, { op: "add", layer: { id: "i" }, parent: "g", index: 0 }]);
  });
});

describe("looks, curves and levels", () => {
  const BLUR = { type: "blur", radius: 4 };

  it("knows the back end's looks, in its order", () => {
    expect([...LOOKS]).toEqual(KINDS.look.params.find((p) => p.name === "name")?.choices);
  });

  it.each([
    { name: "a look joins the end", fx: [BLUR], look: "matte", want: [BLUR, { type: "look", name: "matte" }] },
    { name: "another look replaces it in place with its amount", fx: [{ type: "look", name: "matte", amount: 0.4 }, BLUR], look: "night", want: [{ type: "look", name: "night", amount: 0.4 }, BLUR] },
    { name: "no look takes it out", fx: [BLUR, { type: "look", name: "matte" }], look: null, want: [BLUR] },
    { name: "no look without one changes nothing", fx: [BLUR], look: null, want: [BLUR] },
  ])("$name", ({ fx, look, want }) => {
    expect(withLook(fx, look)).toEqual(want);
  });

  it.each([
    { amount: 0.5, want: { type: "look", name: "matte", amount: 0.5 } },
    { amount: 1, want: { type: "look", name: "matte" } },
    { amount: 3, want: { type: "look", name: "matte" } },
    { amount: -1, want: { type: "look", name: "matte", amount: 0 } },
  ])("amount $amount", ({ amount, want }) => {
    expect(withLookAmount([BLUR, { type: "look", name: "matte", amount: 0.2 }], amount)).toEqual([BLUR, want]);
  });

  it("moves curve points in x order within 0..1 and finds them again", () => {
    const pts: [number, number][] = [[0, 0], [1, 1]];
    expect(movePoint(pts, -1, [0.5, 0.7])).toEqual([[[0, 0], [0.5, 0.7], [1, 1]], 1]);
    // Dragged past its neighbour, the point keeps being the one held.
    expect(movePoint([[0, 0], [0.5, 0.7], [0.7, 0.2], [1, 1]], 1, [0.9, 0.5])).toEqual([[[0, 0], [0.7, 0.2], [0.9, 0.5], [1, 1]], 2]);
    expect(movePoint([[0, 0]], -1, [1.2, -0.3])).toEqual([[[0, 0], [1, 0]], 1]);
    expect(nearestPoint([[0, 0], [0.5, 0.7]], [0.52, 0.69])).toBe(1);
    expect(nearestPoint([[0, 0], [0.5, 0.7]], [0.3, 0.3])).toBe(-1);
  });

  it.each([
    { name: "new curves go first", fx: [BLUR], rgb: [[0, 0.1]], want: [{ type: "curves", rgb: [[0, 0.1]] }, BLUR] },
    { name: "an empty curve with no other channel goes", fx: [{ type: "curves", rgb: [[0, 0.1]] }, BLUR], rgb: [], want: [BLUR] },
    { name: "other channels keep the step", fx: [{ type: "curves", rgb: [[0, 0.1]], r: [[0, 0.2]] }], rgb: [], want: [{ type: "curves", r: [[0, 0.2]] }] },
  ])("$name", ({ fx, rgb, want }) => {
    expect(withCurve(fx, rgb as [number, number][])).toEqual(want);
  });

  it("reads only sound curve points and resets them", () => {
    const fx = [{ type: "curves", rgb: [[0, 0.1], [0.5], "x", [0.6, NaN], [1, 0.9]] }, BLUR];
    expect(curvePoints(fx)).toEqual([[0, 0.1], [1, 0.9]]);
    expect(resetCurves(fx)).toEqual([BLUR]);
  });

  it("counts luminance in 256 bins, transparent pixels left out", () => {
    const bins = histogram([0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 9, 9, 9, 0]);
    expect(bins).toHaveLength(256);
    expect([bins[0], bins[255], bins[Math.round(0.2126 * 255)], bins[9]]).toEqual([1, 1, 1, 0]);
  });
});

describe("step regions", () => {
  it.each([
    { kind: "curves", want: ["subject", "background", "top", "bottom", "left", "right", "center"] },
    { kind: "fill", want: ["subject", "background"] },
    { kind: "heal", want: null },
    { kind: "trace", want: null },
    { kind: "expand", want: null },
    { kind: "blur", want: null },
    { kind: "unknown", want: null },
  ])("$kind", ({ kind, want }) => {
    expect(regionsFor(kind, KINDS[kind]?.class)).toEqual(want);
  });

  it("the whole photo drops the region and its feather; a mask keeps the feather or softens by 12", () => {
    const step = { type: "curves", region: "top", feather: 30 };
    expect(withRegion(step, "")).toEqual({ type: "curves" });
    expect(withRegion(step, "left")).toEqual({ ...step, region: "left" });
    expect(withMask(step, "assets/masks/m.png")).toEqual({ type: "curves", region: "mask:assets/masks/m.png", feather: 30 });
    expect(withMask({ type: "curves" }, "m.png")).toEqual({ type: "curves", region: "mask:m.png", feather: 12 });
  });
});

describe("layers tree drops and parts", () => {
  const row = (over: Partial<Row>): Row => ({ key: "x", id: "x", name: "x", kind: "group", part: false, hidden: false, locked: false, group: true, children: [], ...over });
  it.each([
    { name: "into a group", parent: row({}), index: 3, ok: true },
    { name: "among the top layers", parent: null, index: 2, ok: true },
    { name: "just after the last top layer", parent: null, index: 4, ok: true },
    { name: "among the parts after the layers", parent: null, index: 5, ok: false },
    { name: "into a layer that is no group", parent: row({ group: false, kind: "kit:Card" }), index: 0, ok: false },
    { name: "into a part", parent: row({ part: true, group: false }), index: 0, ok: false },
  ])("$name", ({ parent, index, ok }) => {
    expect(canDropInto(parent, index, 4)).toBe(ok);
  });

  it("a drop is kept before a layer, past layers that have no row, and lands there in a list changed meanwhile", () => {
    const list = [{ id: "a" }, { type: "kit:Sub" }, { id: "b" }, { id: "c" }] as never[];
    const before = [0, 1, 2, 3].map((i) => rowAt(list, i));
    expect(before).toEqual(["a", "b", "c", null]);
    expect(before.map((id) => indexBefore(list, id))).toEqual([0, 2, 3, 4]);
    const changed = [{ id: "new" }, ...list, { id: "later" }] as never[];
    expect(before.map((id) => indexBefore(changed, id))).toEqual([1, 3, 4, 6]);
    expect(indexBefore([{ id: "a" }] as never[], "gone")).toBe(1);
  });

  it("parts follow with their own keys, their roles and their hidden state", () => {
    const nodes = [{ id: "h1", name: "", x: 0, y: 0, w: 1, h: 1, children: [{ id: "pic", name: "Picture", x: 0, y: 0, w: 1, h: 1, children: [] }] }];
    const rows = partRows(nodes, { pic: { hidden: true } }, new Map([["pic", "image"]]));
    expect(rows.map((r) => [r.key, r.name, r.kind, r.hidden, r.part])).toEqual([["part:h1", "h1", "block", false, true]]);
    expect(rows[0].children?.map((r) => [r.key, r.name, r.kind, r.hidden])).toEqual([["part:pic", "Picture", "image", true]]);
  });
});

describe("boolean groups and path steps", () => {
  const shape = (id: string, frame: Record<string, unknown>, props: Record<string, unknown> = {}) => ({ id, type: "kit:Shape", frame, props }) as Layer;
  const A = shape("a", { x: 100, y: 40, w: 100, h: 100 }, { fill: "brand.accent" });
  const B = shape("b", { x: 150, y: 40, w: 100, h: 100 }, { shape: "rect", fill: "#00ff00" });
  const drawn = (l: Layer) => runOps(String(l.props!.d), l.props!.ops as never);

  it.each([
    { fn: "union", area: 15000 },
    { fn: "subtract", area: 5000 },
    { fn: "intersect", area: 5000 },
    { fn: "exclude", area: 10000 },
  ] as const)("$fn of two overlapping squares draws $area square pixels", ({ fn, area: want }) => {
    const l = booleanLayer([A, B], fn, "u");
    expect(Math.abs(area(drawn(l)) - want)).toBeLessThan(1);
  });

  it("writes one path shape over the bounds, named after the operation, in the first shape's fill, the first shape first", () => {
    const l = booleanLayer([A, B], "subtract", "subtract");
    expect({ ...l, props: { ...l.props, d: undefined, ops: undefined } }).toEqual({
      id: "subtract",
      type: "kit:Shape",
      name: "Subtract",
      frame: { x: 100, y: 40, w: 150, h: 100 },
      props: { kind: "path", box: [150, 100], fill: "brand.accent", d: undefined, ops: undefined },
    });
    expect(l.props!.ops).toEqual([{ fn: "subtract", with: [expect.any(String)] }]);
    expect([containsPoint(drawn(l), 25, 50), containsPoint(drawn(l), 125, 50)]).toEqual([true, false]);
  });

  it("bakes a flip into the outline and scales a path shape from the box it was made in", () => {
    const tri = "M0 0H100V100Z"; // the upper right half
    const flipped = shape("t", { x: 0, y: 0, w: 100, h: 100, flipX: true }, { shape: "path", d: tri });
    expect(containsPoint(outlineOf(flipped, true), 10, 50)).toBe(true);
    expect(containsPoint(outlineOf(flipped, false), 10, 50)).toBe(false);
    const grown = shape("p", { x: 0, y: 0, w: 200, h: 200 }, { kind: "path", d: "M0 0H50V50H0Z", box: [100, 100] });
    expect(area(outlineOf(grown, true))).toBeCloseTo(10000, 0);
  });

  it.each([
    { name: "a plain rectangle", l: A, plain: true },
    { name: "a path shape without steps", l: shape("p", { w: 10, h: 10 }, { kind: "path", d: "M0 0H10V10Z", ops: [] }), plain: true },
    { name: "a turned shape", l: shape("r", { w: 10, h: 10, rotate: 15 }), plain: false },
    { name: "a shape with path steps", l: shape("s", { w: 10, h: 10 }, { kind: "path", d: "M0 0H10V10Z", ops: [{ fn: "smooth" }] }), plain: false },
    { name: "a shape that covers its parent", l: shape("c", {}), plain: false },
    { name: "no shape", l: { id: "h", type: "kit:Headline", frame: { w: 10, h: 10 } } as Layer, plain: false },
  ])("$name is plain: $plain", ({ l, plain }) => expect(isPlainShape(l)).toBe(plain));

  it("a first step turns the shape into a path of its outline in its own pixels; later steps are added after it", () => {
    const oval = shape("o", { x: 5, y: 5, w: 200, h: 100 }, { shape: "circle", fill: "#123456" });
    const first = withStep(oval, STEPS.find((k) => k.label === "Offset")!);
    expect({ ...first, d: undefined }).toEqual({ kind: "path", d: undefined, box: [200, 100], ops: [{ fn: "offset", by: 8 }], shape: null, radius: null, points: null, seed: null });
    expect(area(String(first.d))).toBeCloseTo(Math.PI * 100 * 50, -1);
    const path = { ...oval, props: { ...oval.props, ...first } } as Layer;
    expect(withStep(path, STEPS.find((k) => k.label === "Warp")!)).toEqual({ ops: [{ fn: "offset", by: 8 }, { fn: "warp", type: "arc", amount: 40 }] });
    expect(STEPS.map((k) => k.label)).toEqual(["Outline stroke", "Offset", "Round corners", "Radial repeat", "Simplify", "Smooth", "Roughen", "Zigzag", "Grid repeat", "Warp"]);
    // The path is the Vector section's, not a raw property's.
    expect(rawProps([path]).map((f) => f.key)).toEqual([]);
    // Every step the page offers is one the kit draws.
    for (const k of STEPS) expect(() => runOps(String(first.d), [{ fn: k.fn, ...k.defaults }] as never)).not.toThrow();
  });
});
