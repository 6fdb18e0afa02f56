import type { Box, Layer } from "@lumarel/scene";
import { describe, expect, it } from "vitest";

import type { Scene } from "../../src/bridge/types";
import { withStyle } from "../../src/design/panels/adjust";
import { curvePoints, withCurve, type Channel, type Point } from "../../src/design/panels/craft";
import { brandFamilies } from "../../src/design/panels/fonts";
import { kindOf } from "../../src/design/panels/DesignTab";
import { lookOps, MIXED } from "../../src/design/panels/look";
import { alsoLabel, alsoOn, childRects, dirOf, rawProps } from "../../src/design/panels/selection";
import { averageGap } from "../../src/design/doc/geometry";

const r = (x: number, y: number, w: number, h: number) => ({ x, y, w, h });

describe("a group turned into a row or column", () => {
  it.each([
    { name: "row: the mean of the gaps between neighbours", rects: [r(0, 0, 100, 50), r(120, 0, 100, 50), r(260, 0, 100, 50)], dir: "row", gap: 30 },
    { name: "row: neighbours found by place, not by list order", rects: [r(260, 0, 100, 50), r(0, 0, 100, 50), r(120, 0, 100, 50)], dir: "row", gap: 30 },
    { name: "column: along y with the heights", rects: [r(0, 0, 100, 50), r(0, 70, 100, 10), r(0, 90, 100, 10)], dir: "column", gap: 15 },
    { name: "rounded", rects: [r(0, 0, 10, 10), r(11, 0, 10, 10), r(23, 0, 10, 10)], dir: "row", gap: 2 },
    { name: "overlapping items give 0, never less", rects: [r(0, 0, 100, 50), r(50, 0, 100, 50)], dir: "row", gap: 0 },
    { name: "a single item has no gap", rects: [r(0, 0, 100, 50)], dir: "row", gap: 0 },
  ] as const)("$name", ({ rects, dir, gap }) => {
    expect(averageGap(rects, dir)).toBe(gap);
  });

  it("takes only children whose frame gives place and size, and reads the direction as the renderer does", () => {
    const group: Layer = { id: "g", type: "group", children: [{ id: "a", type: "x", frame: { x: 0, y: 0, w: 10, h: 10 } }, { id: "b", type: "x", frame: { x: 20, y: 0 } }, { id: "c", type: "x" }] };
    expect(childRects(group)).toEqual([r(0, 0, 10, 10)]);
    expect([dirOf(undefined), dirOf({ dir: "row" }), dirOf({ dir: "col" }), dirOf({})]).toEqual([null, "row", "column", "column"]);
  });
});

describe("also change on other posters", () => {
  const box = (id: string, kind: Box["kind"]): Box => ({ id, kind, x: 0, y: 0, w: 1, h: 1 });
  const boxes = {
    d1: [box("logo", "layer")],
    d2: [box("logo", "layer"), box("title", "part")],
    d3: [box("logo", "part")],
    d4: [box("title", "part")],
  };
  it.each([
    { id: "logo", kind: "layer", want: ["d2"], label: "Also change on 1 other poster" },
    { id: "title", kind: "part", want: ["d2", "d4"], label: "Also change on 2 other posters" },
    { id: "nowhere", kind: "layer", want: [], label: null },
  ] as const)("$id as a $kind", ({ id, kind, want, label }) => {
    const on = alsoOn(boxes, "d1", id, kind);
    expect(on).toEqual(want);
    if (label) expect(alsoLabel(on.length)).toBe(label);
  });
});

describe("raw properties", () => {
  it("offers the props no section shows as switches, numbers, colours and texts, and reads Mixed", () => {
    const layers: Layer[] = [
      { id: "a", type: "kit:Shape", props: { fill: "#ff0000", upper: true, leading: 1.2, ink: "brand.ink", text: "Hi", size: 40, points: [1, 2], mark: "#abc" } },
      { id: "b", type: "kit:Shape", props: { fill: "#00ff00", upper: true, leading: 1.4, ink: "brand.ink", text: "Hi", mark: 3 } },
    ];
    expect(rawProps(layers)).toEqual([
      { key: "upper", kind: "switch", value: true },
      { key: "leading", kind: "number", value: MIXED },
      { key: "ink", kind: "colour", value: "brand.ink" },
      { key: "text", kind: "text", value: "Hi" },
    ]);
    // Only a shape's fill is its colour; elsewhere it is a raw field.
    expect(rawProps([{ id: "c", type: "kit:Badge", props: { fill: "#ff0000", font: "Inter", layout: { dir: "row" } } }])).toEqual([{ key: "fill", kind: "colour", value: "#ff0000" }]);
  });

  it("a font is written where the poster reads it: a part's override, a layer's props", () => {
    const scene = { layers: [{ id: "h1", type: "kit:Headline" }] } as unknown as Scene;
    expect(lookOps(scene, [{ id: "h1", part: false }, { id: "title", part: true }], "font", "Inter")).toEqual([
      { op: "patch", id: "h1", patch: { props: { font: "Inter" } } },
      { op: "part", id: "title", patch: { font: "Inter" } },
    ]);
  });

  it("the brand's families, heading first, each once", () => {
    const font = (family: string) => ({ family, source: "google" as const, weights: [], files: [], status: "" as const });
    expect(brandFamilies({ fonts: { text: font("Inter"), head: font("Anton"), accent: font("inter ") } })).toEqual(["Anton", "Inter"]);
    expect(brandFamilies(null)).toEqual([]);
  });
});

describe("the inspector's kind", () => {
  const layer = (type: string) => ({ part: false, layer: { id: "x", type } as Layer });
  it.each([
    ["kit:Headline", "Headline"],
    ["kit:Sub", "Subline"],
    ["kit:Lockup", "Logo"],
    ["kit:Primitive3D", "3D shape"],
    ["kit:QrCode", "Qr code"],
    ["image", "Image"],
    ["group", "Group"],
    ["code:Hero", "Hero"],
    ["", "Layer"],
  ])("a %j layer reads %j", (type, want) => {
    expect(kindOf([layer(type)])).toBe(want);
  });

  it("reads Part for parts and Mixed across kinds, the same kind once", () => {
    expect(kindOf([{ part: true, layer: null }])).toBe("Part");
    expect(kindOf([layer("kit:Headline"), layer("kit:Headline")])).toBe("Headline");
    expect(kindOf([layer("kit:Headline"), { part: true, layer: null }])).toBe(MIXED);
  });
});

describe("curves per channel", () => {
  const BLUR = { type: "blur", radius: 4 };
  const P: Point[] = [[0.5, 0.6]];
  it.each([
    { name: "a red curve starts a curves step of its own", fx: [BLUR], channel: "r", points: P, want: [{ type: "curves", r: P }, BLUR] },
    { name: "a green curve joins the rgb one", fx: [{ type: "curves", rgb: [[0, 0.1]] }, BLUR], channel: "g", points: P, want: [{ type: "curves", rgb: [[0, 0.1]], g: P }, BLUR] },
    { name: "emptying blue keeps the step for the others", fx: [{ type: "curves", rgb: [[0, 0.1]], b: P }], channel: "b", points: [], want: [{ type: "curves", rgb: [[0, 0.1]] }] },
    { name: "emptying the last channel takes the step out", fx: [{ type: "curves", r: P }, BLUR], channel: "r", points: [], want: [BLUR] },
  ] as const)("$name", ({ fx, channel, points, want }) => {
    const next = withCurve(fx, points as Point[], channel as Channel);
    expect(next).toEqual(want);
    expect(curvePoints(next, channel as Channel)).toEqual(points);
  });
});

describe("cut-out styles", () => {
  const SUBJECT = { type: "subject" };
  it.each([
    { name: "goes right after the cut", fx: [{ type: "grade" }, SUBJECT, { type: "look", name: "matte" }], kind: "glow", on: true, want: [{ type: "grade" }, SUBJECT, { type: "glow" }, { type: "look", name: "matte" }] },
    { name: "and after the styles already there", fx: [SUBJECT, { type: "stroke", width: 4 }, { type: "grade" }], kind: "bevel", on: true, want: [SUBJECT, { type: "stroke", width: 4 }, { type: "bevel" }, { type: "grade" }] },
    { name: "on twice adds it once", fx: [SUBJECT, { type: "glow", size: 9 }], kind: "glow", on: true, want: [SUBJECT, { type: "glow", size: 9 }] },
    { name: "off takes it out, its settings with it", fx: [SUBJECT, { type: "stroke", width: 4 }], kind: "stroke", on: false, want: [SUBJECT] },
  ])("$name", ({ fx, kind, on, want }) => {
    expect(withStyle(fx, kind, on)).toEqual(want);
  });
});
