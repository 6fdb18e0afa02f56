import type { Box } from "@lumarel/scene";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { resetBridgeForTests } from "../../src/bridge/bridge";
import type { Scene } from "../../src/bridge/types";
import { CATALOG, catalogItem, newLayer, placeAt } from "../../src/design/doc/catalog";
import { instanceLayer } from "../../src/design/doc/place";
import { alignMoves, pastedLayers, spaceDownMoves } from "../../src/design/canvas/commands";
import { outermost, pullBack, selectAll, snapShift, tickStep, zoomAround, posterPoint } from "../../src/design/doc/geometry";
import { copyId, ID_MAX, instanceChildId, newId } from "../../src/design/doc/ids";
import { CANVAS_ACTIONS, canvasKey, codeOf, sheetRows } from "../../src/design/canvas/actions";
import { deleteOps, flipOps, geometryOp, groupOps, guideOp, hideOps, layoutOps, lockOps, lookOf, lookOps, nudgeOps, restackOps, ungroupOps } from "../../src/design/doc/ops";
import { CHANGED_MEANWHILE, edit, HISTORY_MAX, historyOf, record, undo } from "../../src/design/doc/queue";
import { setWholeScene } from "../../src/design/doc/scene";
import { session, startSession } from "../../src/design/session";
import { cropPos, hitBox, parsePos, resized, turned } from "../../src/design/canvas/tools";
import { useDesign } from "../../src/design/store";
import { fakeBound } from "./stub";

const P = { w: 1080, h: 1440, frames: 1 };

describe("ids", () => {
  it.each([
    ["Headline", [], "headline"],
    ["kit:Headline", ["headline"], "headline-2"],
    ["kit:Headline", ["headline", "headline-2"], "headline-3"],
    ["  Big  Sale!! 50% ", [], "big-sale-50"],
    ["Ünïcode ✨", [], "n-code"],
    ["!!!", [], "layer"],
    ["x".repeat(60), [], "x".repeat(48)],
    [`${"a".repeat(47)} b`, [], "a".repeat(47)],
  ])("newId(%j) with %j taken is %j", (name, taken, want) => {
    expect(newId(name, new Set(taken))).toBe(want);
  });

  it.each([
    ["photo", [], "photo-copy"],
    ["photo-copy-2", [], "photo-copy"],
    ["photo-copy-2", ["photo-copy"], "photo-copy-2"],
    ["photo-copy-2", ["photo-copy", "photo-copy-2"], "photo-copy-3"],
    ["photo-copy", ["photo-copy"], "photo-copy-2"],
    ["p".repeat(60), [], "p".repeat(56)],
    [`${"p".repeat(40)}-copy-3`, [], `${"p".repeat(40)}-copy`],
  ])("copyId(%j) with %j taken is %j", (source, taken, want) => {
    expect(copyId(source, new Set(taken))).toBe(want);
  });

  it("keeps instance child ids within the limit, stable and apart", () => {
    expect(instanceChildId("hero", "title")).toBe("hero--title");
    const long = "i".repeat(58);
    const a = instanceChildId(long, "title");
    const b = instanceChildId(long, "titles");
    expect(a.length).toBeLessThanOrEqual(ID_MAX);
    expect(b.length).toBeLessThanOrEqual(ID_MAX);
    expect(a).not.toBe(b);
    expect(instanceChildId(long, "title")).toBe(a);
    // The store's component sync names the same child (its test holds this value).
    expect(a).toBe(`${"i".repeat(55)}-9420938d`);
  });
});

describe("geometry", () => {
  it.each([
    [1, 100],
    [0.5, 200],
    [0.25, 250],
    [0.1, 1000],
    [0.02, 5000],
    [4, 20],
    [0.056, 1000],
  ])("the tick step at zoom %s is %s", (zoom, step) => {
    expect(tickStep(zoom)).toBe(step);
  });

  it("zooms around the pointer: the board point under it stays put", () => {
    const offset = 100;
    const pointer = 400;
    const next = zoomAround(offset, pointer, 0.5, 2);
    expect((pointer - offset) / 0.5).toBeCloseTo((pointer - next) / 2);
  });

  it.each([
    // overlapping: left alone
    [{ x: 1000, y: 0, w: 300, h: 100 }, null],
    // wholly past the right edge: half of it back on
    [{ x: 1500, y: 100, w: 300, h: 100 }, { x: 930, y: 100, w: 300, h: 100 }],
    // above the top
    [{ x: 100, y: -500, w: 300, h: 100 }, { x: 100, y: -50, w: 300, h: 100 }],
    // wider than the poster, past the left
    [{ x: -3000, y: 10, w: 2000, h: 100 }, { x: -1460, y: 10, w: 2000, h: 100 }],
  ])("pulls %j back to %j", (r, want) => {
    expect(pullBack(P, r)).toEqual(want);
  });

  it("pulls back onto the whole poster of a carousel, not the first slide", () => {
    expect(pullBack({ ...P, frames: 3 }, { x: 2500, y: 0, w: 100, h: 100 })).toBeNull();
    expect(pullBack({ ...P, frames: 3 }, { x: 3300, y: 0, w: 100, h: 100 })).toEqual({ x: 3190, y: 0, w: 100, h: 100 });
  });

  it("maps board points to the poster, gaps counted to the slide before", () => {
    const p = { ...P, frames: 3 };
    expect(posterPoint(p, 100, 5)).toEqual({ x: 100, y: 5, slide: 0 });
    expect(posterPoint(p, 1080 + 48 + 10, 5)).toEqual({ x: 1090, y: 5, slide: 1 });
    expect(posterPoint(p, 1100, 5)).toEqual({ x: 1080, y: 5, slide: 0 });
  });

  it.each([
    [[100], [0, 104], { shift: 4, line: 104 }],
    [[100], [107], { shift: 0, line: null }],
    [[100, 250], [245, 98], { shift: -2, line: 98 }],
  ])("snaps edges %j to lines %j as %j", (edges, lines, want) => {
    expect(snapShift(edges, lines)).toEqual(want);
  });

  const box = (id: string, x: number, y: number, w: number, h: number, parent?: string): Box => ({ id, kind: "layer", x, y, w, h, ...(parent ? { parent } : {}) });

  it("Ctrl+A leaves out the full-size background, locked layers and children", () => {
    const boxes = [box("bg", 0, 0, 1080, 1440), box("bg-inset", 1, 1, 1078, 1438), box("title", 80, 80, 900, 200), box("logo", 80, 1300, 200, 60), box("word", 90, 90, 100, 50, "title")];
    expect(selectAll(P, boxes, (id) => id === "logo")).toEqual(["title"]);
  });

  it("keeps only the outermost of nested boxes", () => {
    const boxes = [box("g", 0, 0, 500, 500), box("a", 10, 10, 10, 10, "g"), box("b", 20, 20, 10, 10, "a"), box("c", 600, 0, 10, 10)];
    expect(outermost(boxes).map((b) => b.id)).toEqual(["g", "c"]);
    expect(outermost(boxes.slice(1)).map((b) => b.id)).toEqual(["a", "c"]);
  });

  it("hits the top-level box, or the level inside the selection", () => {
    const boxes = [box("g", 0, 0, 500, 500), box("a", 10, 10, 100, 100, "g"), box("b", 20, 20, 10, 10, "a")];
    expect(hitBox(boxes, 25, 25, [])?.id).toBe("g");
    expect(hitBox(boxes, 25, 25, ["g"])?.id).toBe("a");
    expect(hitBox(boxes, 25, 25, ["a"])?.id).toBe("b");
    expect(hitBox(boxes, 700, 25, [])).toBeNull();
  });

  // Boxes come in drawing order. "photo" lies over the smaller "headline";
  // "badge" is a 200 x 200 square turned 45° about (800, 200), so its
  // corners reach 141 px from the centre along the axes.
  const turnedSquare: Box = { ...box("badge", 700, 100, 200, 200), rotate: 45 };
  const stacked = [box("ground", 0, 0, 1080, 1080), box("headline", 100, 100, 400, 100), box("photo", 50, 50, 600, 400), turnedSquare];
  it.each([
    ["the photo drawn over the headline", stacked, 300, 150, "photo"],
    ["the headline once drawn over the photo", [stacked[0], stacked[2], stacked[1]], 300, 150, "headline"],
    ["the ground where the turned square leaves its unturned corner bare", stacked, 705, 105, "ground"],
    ["nothing there without the ground", stacked.slice(1), 705, 105, null],
    ["the turned square at its top corner, above its unturned box", stacked, 800, 65, "badge"],
    ["the turned square at its right corner", stacked, 935, 200, "badge"],
    ["the group of a child on top", [box("under", 0, 0, 500, 500), box("g", 0, 0, 300, 300), box("a", 10, 10, 100, 100, "g")], 20, 20, "g"],
    ["a layer drawn over a group's child", [box("g", 0, 0, 300, 300), box("a", 10, 10, 100, 100, "g"), box("over", 0, 0, 500, 500)], 20, 20, "over"],
  ])("a click hits %s", (_name, boxes, x, y, want) => {
    expect(hitBox(boxes, x, y, [])?.id ?? null).toBe(want);
  });

  it.each([
    ["e", 50, 0, false, { x: 0, y: 0, w: 250, h: 100 }],
    ["w", 50, 0, false, { x: 50, y: 0, w: 150, h: 100 }],
    ["nw", -20, -10, false, { x: -20, y: -10, w: 220, h: 110 }],
    ["se", 200, 0, true, { x: 0, y: 0, w: 400, h: 200 }],
    ["nw", -200, 0, true, { x: -200, y: -100, w: 400, h: 200 }],
    ["e", 200, 0, true, { x: 0, y: -50, w: 400, h: 200 }],
    ["w", 500, 0, false, { x: 199, y: 0, w: 1, h: 100 }],
  ] as const)("resizes by %s (%s, %s) ratio %s to %j", (h, dx, dy, ratio, want) => {
    expect(resized({ x: 0, y: 0, w: 200, h: 100 }, h, dx, dy, ratio)).toEqual(want);
  });

  it.each([
    [0, { x: 10, y: 0 }, { x: 0, y: 10 }, false, 90],
    [0, { x: 10, y: 0 }, { x: 10, y: 2 }, true, 15],
    [170, { x: 10, y: 0 }, { x: 0, y: 10 }, false, -100],
    [0, { x: 10, y: 0 }, { x: 10, y: 1 }, true, 0],
  ])("turns from %s° to the pointer's angle in steps %s", (start, a, p, steps, want) => {
    expect(turned(start, { x: 0, y: 0 }, a, p, steps)).toBeCloseTo(want, 1);
  });

  it.each([
    [undefined, { x: 50, y: 50 }],
    ["20% 80.5%", { x: 20, y: 80.5 }],
    ["150% -3%", { x: 100, y: 0 }],
    ["center", { x: 50, y: 50 }],
  ])("reads the photo position %j", (v, want) => {
    expect(parsePos(v)).toEqual(want);
  });

  it("moves a cover-filled picture inside its frame as a position in percent", () => {
    // 2:1 picture in a square frame: 100 px of overflow across, none down.
    expect(cropPos({ x: 0, y: 0, w: 100, h: 100 }, { w: 400, h: 200 }, { x: 50, y: 50 }, 25, 40)).toBe("25% 50%");
    expect(cropPos({ x: 0, y: 0, w: 100, h: 100 }, { w: 400, h: 200 }, { x: 50, y: 50 }, -1000, 0)).toBe("100% 50%");
  });
});

const scene = (): Scene => ({
  canvas: { w: 1080, h: 1440 },
  layers: [
    { id: "bg", type: "kit:Shape", frame: { x: 0, y: 0, w: 1080, h: 1440 } },
    { id: "title", type: "kit:Headline", frame: { x: 80, y: 100, w: 900 }, props: { size: 120 } },
    { id: "g", type: "group", frame: { x: 0, y: 0, rotate: 10 }, children: [{ id: "pic", type: "image", frame: { x: 5, y: 5, w: 100, h: 100 }, hidden: true }] },
  ],
  parts: { price: { dx: 5, z: 1, flipX: true } },
});

describe("edit ops", () => {
  const g = (id: string, from: object, to: object, scale?: number) => ({ id, from: { x: 0, y: 0, w: 100, h: 100, ...from }, to: { x: 0, y: 0, w: 100, h: 100, ...to }, scale });

  it.each([
    ["a move writes the layer's own frame moved", g("pic", { x: 50, y: 50 }, { x: 60.04, y: 45 }), { op: "patch", id: "pic", patch: { frame: { x: 15, y: 0, w: 100, h: 100 } } }],
    ["a text keeps no height and no width under half a pixel", g("title", { w: 900 }, { w: 900.4, h: 130 }), { op: "patch", id: "title", patch: { frame: { x: 80, y: 100, w: 900.4 } } }],
    [
      "a text scaled by a corner scales its size",
      g("title", { w: 900 }, { w: 450 }, 0.5),
      { op: "patch", id: "title", patch: { frame: { x: 80, y: 100, w: 450 }, props: { size: 60 } } },
    ],
    ["a turn back to 0 clears it", g("g", { rotate: 10 }, { rotate: 0 }), { op: "patch", id: "g", patch: { frame: { x: 0, y: 0, rotate: null } } }],
    ["a part moves by offsets, cleared at 0", g("price", { x: 10 }, { x: 5, y: 7 }), { op: "part", id: "price", patch: { dx: null, dy: 7 } }],
    ["a part resized", g("price", {}, { w: 150 }), { op: "part", id: "price", patch: { w: 150 } }],
  ])("%s", (_name, geometry, want) => {
    expect(geometryOp(scene(), geometry)).toEqual(want);
  });

  it("nudges layers by frame and parts by offsets, leaving the other axis exact", () => {
    const s = scene();
    (s.layers as { frame: { y: number } }[])[1].frame.y = 100.25;
    expect(nudgeOps(s, ["title"], 0, 1)).toEqual([{ op: "patch", id: "title", patch: { frame: { x: 80, y: 101.3 } } }]);
    expect(nudgeOps(s, ["title"], 1, 0)).toEqual([{ op: "patch", id: "title", patch: { frame: { x: 81, y: 100.25 } } }]);
    expect(nudgeOps(scene(), ["title", "price"], -5, 0)).toEqual([
      { op: "patch", id: "title", patch: { frame: { x: 75, y: 100 } } },
      { op: "part", id: "price", patch: { dx: null } },
    ]);
  });

  it.each([
    ["forward", [{ op: "move", id: "bg", index: 1 }, { op: "part", id: "price", patch: { z: 2 } }]],
    ["backward", [{ op: "part", id: "price", patch: { z: null } }]],
    ["front", [{ op: "move", id: "bg", index: 2 }, { op: "part", id: "price", patch: { z: 999 } }]],
    ["back", [{ op: "part", id: "price", patch: { z: -999 } }]],
  ] as const)("restacks %s", (how, want) => {
    expect(restackOps(scene(), ["bg", "price"], how)).toEqual(want);
  });

  it("restacks a child within its parent", () => {
    expect(restackOps(scene(), ["pic"], "forward")).toEqual([]);
    const s = scene();
    (s.layers as { children?: unknown[] }[])[2].children!.push({ id: "cap", type: "kit:Body" });
    expect(restackOps(s, ["cap"], "back")).toEqual([{ op: "move", id: "cap", parent: "g", index: 0 }]);
  });

  it("flips, hides, locks and deletes layers and parts", () => {
    const s = scene();
    expect(flipOps(s, ["title", "price"], "flipX")).toEqual([
      { op: "patch", id: "title", patch: { frame: { flipX: true } } },
      { op: "part", id: "price", patch: { flipX: null } },
    ]);
    expect(hideOps(s, ["pic"])).toEqual([{ op: "patch", id: "pic", patch: { hidden: null } }]);
    expect(hideOps(s, ["pic", "price"])).toEqual([
      { op: "patch", id: "pic", patch: { hidden: true } },
      { op: "part", id: "price", patch: { hidden: true } },
    ]);
    expect(lockOps(s, ["title", "price"])).toEqual([{ op: "patch", id: "title", patch: { locked: true } }]);
    expect(deleteOps(s, ["title", "price"])).toEqual([
      { op: "remove", id: "title" },
      { op: "part", id: "price", patch: { hidden: true } },
    ]);
  });

  it("groups layers of one parent over their union and ungroups them back in place", () => {
    const s: Scene = {
      canvas: { w: 1080, h: 1440 },
      layers: [
        { id: "bg", type: "kit:Shape" },
        { id: "a", frame: { x: 100, y: 200, w: 50, h: 50 } },
        { id: "b", frame: { x: 300, y: 100, w: 100, h: 20 } },
      ],
    };
    const made = groupOps(s, ["b", "a"], new Set(["bg", "a", "b"]), () => "group");
    expect(made).toEqual({
      id: "group",
      ops: [
        { op: "add", index: 1, layer: { id: "group", type: "group", name: "Group", frame: { x: 100, y: 100, w: 300, h: 150 }, children: [] } },
        { op: "move", id: "a", parent: "group", index: 0 },
        { op: "patch", id: "a", patch: { frame: { x: 0, y: 100 } } },
        { op: "move", id: "b", parent: "group", index: 1 },
        { op: "patch", id: "b", patch: { frame: { x: 200, y: 0 } } },
      ],
    });
    // A part, or layers of different parents, make no group.
    expect(groupOps(scene(), ["title", "pic"], new Set(), () => "group").ops).toEqual([]);
    expect(ungroupOps(scene(), "g")).toEqual([
      { op: "move", id: "pic", index: 3 },
      { op: "patch", id: "pic", patch: { frame: { x: 5, y: 5 } } },
      { op: "remove", id: "g" },
    ]);
    expect(ungroupOps(scene(), "title")).toEqual([]);
  });

  it("frames boxes spread across as a row in their order along it, with their mean gap", () => {
    const s: Scene = { canvas: { w: 1080, h: 1440 }, layers: [{ id: "b", frame: { x: 300, y: 0, w: 100, h: 50 } }, { id: "a", frame: { x: 100, y: 10, w: 100, h: 50 } }, { id: "c", frame: { x: 440, y: 0, w: 100, h: 50 } }] };
    const boxes = [
      { id: "b", x: 300, y: 0, w: 100, h: 50 },
      { id: "a", x: 100, y: 10, w: 100, h: 50 },
      { id: "c", x: 440, y: 0, w: 100, h: 50 },
    ];
    const { ops } = layoutOps(s, boxes, new Set(), () => "layout");
    expect(ops[0]).toMatchObject({ op: "add", index: 0, layer: { id: "layout", type: "group", props: { layout: { dir: "row", gap: 70 } } } });
    expect(ops.filter((o) => o.op === "move")).toEqual([
      { op: "move", id: "a", parent: "layout", index: 0 },
      { op: "move", id: "b", parent: "layout", index: 1 },
      { op: "move", id: "c", parent: "layout", index: 2 },
    ]);
    const column = layoutOps(s, boxes.map((b, i) => ({ ...b, x: 0, y: i * 100 })), new Set(), () => "layout");
    expect(column.ops[0]).toMatchObject({ layer: { props: { layout: { dir: "column", gap: 50, align: "start" } } } });
  });

  it.each([
    // Two wide boxes stepped down and across: they spread more across
    // once the widest is taken off, though their summed widths exceed the bounds.
    { name: "stepped wide boxes", boxes: [{ id: "a", x: 0, y: 0, w: 300, h: 50 }, { id: "b", x: 150, y: 60, w: 300, h: 50 }], dir: "row", gap: 0 },
    { name: "an even spread", boxes: [{ id: "a", x: 0, y: 0, w: 100, h: 100 }, { id: "b", x: 100, y: 100, w: 100, h: 100 }], dir: "column", gap: 0 },
  ])("decides row or column from the bounds less the largest item: $name", ({ boxes, dir, gap }) => {
    const s: Scene = { canvas: { w: 1080, h: 1440 }, layers: boxes.map((b) => ({ id: b.id, frame: { x: b.x, y: b.y, w: b.w, h: b.h } })) };
    expect(layoutOps(s, boxes, new Set(), () => "layout").ops[0]).toMatchObject({ layer: { props: { layout: { dir, gap } } } });
  });

  it("puts a copied look on a layer and a part, clearing what the source lacks", () => {
    const look = lookOf({ id: "src", opacity: 0.5, props: { color: "brand.accent", text: "not part of the look" } });
    const s = scene();
    (s.layers as { props: object; blur?: number }[])[1].props = { size: 120, font: "display" };
    (s.layers as { blur?: number }[])[1].blur = 4;
    expect(lookOps(s, ["title", "price"], look)).toEqual([
      { op: "patch", id: "title", patch: { opacity: 0.5, blur: null, props: { color: "brand.accent", font: null } } },
      { op: "part", id: "price", patch: { color: "brand.accent", opacity: 0.5 } },
    ]);
  });

  it("adds a guide to one axis and sends both lists", () => {
    const s = { ...scene(), guides: { x: [540], y: [] } };
    expect(guideOp(s, "y", 200.26)).toEqual({ op: "guides", scene: { x: [540], y: [200.3] } });
  });

  it("aligns the selection to its edges and centre lines", () => {
    const boxes: Box[] = [
      { id: "a", kind: "layer", x: 0, y: 0, w: 100, h: 50 },
      { id: "b", kind: "layer", x: 200, y: 100, w: 50, h: 50 },
    ];
    expect(alignMoves(boxes, "right").map((m) => [m.id, m.to.x])).toEqual([["a", 150]]);
    expect(alignMoves(boxes, "middle").map((m) => [m.id, m.to.y])).toEqual([
      ["a", 50],
      ["b", 50],
    ]);
    expect(alignMoves(boxes.slice(0, 1), "left")).toEqual([]);
  });

  const col = (...ys: [number, number][]): Box[] => ys.map(([y, h], i) => ({ id: String.fromCharCode(97 + i), kind: "layer", x: 10 * i, y, w: 100, h }));
  it.each([
    { name: "the top and bottom stay, the middle one moves to equal gaps", boxes: col([0, 100], [120, 50], [400, 100]), want: [["b", 225]] },
    { name: "order down the poster, not the selection's", boxes: col([400, 100], [0, 100], [120, 50]), want: [["c", 225]] },
    { name: "gaps that are already equal move nothing", boxes: col([0, 10], [20, 10], [40, 10]), want: [] },
    { name: "boxes taller than the room overlap evenly", boxes: col([0, 100], [10, 100], [20, 100], [60, 100]), want: [["b", 20], ["c", 40]] },
    { name: "two boxes have nothing between them", boxes: col([0, 100], [500, 100]), want: [] },
  ])("spaces evenly down: $name", ({ boxes, want }) => {
    expect(spaceDownMoves(boxes).map((m) => [m.id, m.to.y])).toEqual(want);
    // Only y changes: x, width and height stay.
    for (const m of spaceDownMoves(boxes)) expect([m.to.x, m.to.w, m.to.h]).toEqual([m.from.x, m.from.w, m.from.h]);
  });

  it("pastes layers scaled to the target's size, offset when the id is taken", () => {
    const copied = { width: 1080, height: 1080, layers: [{ id: "title", type: "kit:Headline", frame: { x: 100, y: 100, w: 800 }, props: { size: 100 } }] };
    const [l] = pastedLayers(copied, { w: 540, h: 1080, frames: 1 }, scene());
    expect(l).toEqual({ id: "title-2", type: "kit:Headline", frame: { x: 74, y: 124, w: 400 }, props: { size: 50 } });
  });
});

describe("the catalogue", () => {
  it.each([
    [1080, 1440, { text: [648, 49], headline: [907, 140], sub: [907, 40], eyebrow: [540, 28], body: [648, 30], price: [648, 154], stat: [540, 180], list: [648, 34] }],
    [1440, 1800, { text: [864, 65], headline: [1210, 187], sub: [1210, 53], eyebrow: [720, 38], body: [864, 40], price: [864, 206], stat: [720, 240], list: [864, 45] }],
  ])("sizes texts to a %s wide design", (W, H, want) => {
    for (const [id, [w, size]] of Object.entries(want)) {
      const made = catalogItem(id)!.make(W, H, {});
      expect([id, made.w, (made.layer.props as { size: number }).size]).toEqual([id, w, size]);
    }
  });

  it("has every item once, with keys only on T, R, O and L", () => {
    expect(new Set(CATALOG.map((i) => i.id)).size).toBe(24);
    expect(CATALOG.filter((i) => i.key).map((i) => i.key)).toEqual(["T", "R", "O", "L"]);
  });

  it("places a new layer centred but never closer than the safe margin", () => {
    expect(placeAt(P, 300, 200)).toEqual({ x: 390, y: 620, w: 300, h: 200 });
    expect(placeAt(P, 1080, undefined)).toEqual({ x: 83, y: 655.2, w: 1080, h: 129.6 });
    expect(placeAt(P, undefined, 1440)).toEqual({ x: 270, y: 83, w: 540, h: 1440 });
  });

  it.each([
    { name: "a Headline", layer: () => newLayer(catalogItem("headline")!, P, new Set(), {}), frame: { x: 86.5, y: 655.2, w: 907 } },
    { name: "a component of odd width", layer: () => instanceLayer({ id: "c", w: 333, h: 101, layers: [] }, P, new Set()), frame: { x: 373.5, y: 669.5, w: 333, h: 101 } },
    { name: "an ellipse clicked at a fraction of a pixel", layer: () => newLayer(catalogItem("ellipse")!, P, new Set(), {}, { x: 500.3, y: 500.6 }), frame: { x: 350, y: 351, w: 300, h: 300 } },
  ])("keeps the placing rule's value for $name, to a tenth of a pixel", ({ layer, frame }) => {
    expect(layer().frame).toEqual(frame);
  });

  it("numbers a second headline and names shapes by kind", () => {
    const taken = new Set<string>();
    const a = newLayer(catalogItem("headline")!, P, taken, {});
    taken.add(String(a.id));
    const b = newLayer(catalogItem("headline")!, P, taken, {});
    expect([a.id, b.id]).toEqual(["headline", "headline-2"]);
    expect(newLayer(catalogItem("ellipse")!, P, taken, {}, { x: 500, y: 500 })).toEqual({
      id: "ellipse",
      type: "kit:Shape",
      name: "Ellipse",
      props: { kind: "ellipse" },
      frame: { x: 350, y: 350, w: 300, h: 300 },
    });
  });
});

describe("canvas keys", () => {
  const k = (code: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; key?: string } = {}) =>
    canvasKey({ code, key: mods.key ?? "", ctrlKey: !!mods.ctrl, metaKey: false, shiftKey: !!mods.shift, altKey: !!mods.alt })?.id ?? null;
  it.each([
    ["Shift+1 prints ! but zooms to fit", k("Digit1", { shift: true, key: "!" }), "fit"],
    ["Shift+2", k("Digit2", { shift: true, key: '"' }), "fitDesign"],
    ["Ctrl+1", k("Digit1", { ctrl: true }), "actual"],
    ["Ctrl+] on a layout printing +", k("BracketRight", { ctrl: true, key: "+" }), "restack.forward"],
    ["Ctrl+Shift+[ prints {", k("BracketLeft", { ctrl: true, shift: true, key: "{" }), "restack.back"],
    ["Z on a layout printing Y", k("KeyZ", { ctrl: true, key: "y" }), "undo"],
    ["Ctrl+Shift+Z", k("KeyZ", { ctrl: true, shift: true }), "redo"],
    ["Ctrl+Y", k("KeyY", { ctrl: true }), "redo"],
    ["Shift+arrow", k("ArrowDown", { shift: true }), "nudge.0,10"],
    ["arrow", k("ArrowLeft"), "nudge.-1,0"],
    ["Alt+H", k("KeyH", { alt: true }), "align.centre"],
    ["H", k("KeyH"), "tool.hand"],
    ["Shift+H", k("KeyH", { shift: true }), "flip.x"],
    ["Ctrl+Shift+H", k("KeyH", { ctrl: true, shift: true }), "hide"],
    ["?", k("Slash", { shift: true, key: "?" }), "sheet"],
    ["/", k("Slash", { key: "/" }), "palette"],
    ["/ printed elsewhere", k("Digit7", { key: "/" }), "palette"],
    ["Backspace", k("Backspace"), "delete"],
    ["Ctrl+G", k("KeyG", { ctrl: true }), "group"],
    ["Ctrl+Shift+V", k("KeyV", { ctrl: true, shift: true }), "pasteLook"],
    ["Shift+A", k("KeyA", { shift: true }), "layout"],
    ["Ctrl+Shift+G", k("KeyG", { ctrl: true, shift: true }), "ungroup"],
    ["Ctrl+K is the page's", k("KeyK", { ctrl: true }), null],
    ["Ctrl+V is the paste event's", k("KeyV", { ctrl: true }), null],
    ["Alt+Shift+A", k("KeyA", { alt: true, shift: true }), null],
    ["Ctrl+arrow", k("ArrowLeft", { ctrl: true }), null],
    ["Shift+Enter", k("Enter", { shift: true }), null],
  ])("%s", (_name, got, want) => {
    expect(got).toBe(want);
  });

  // Each chord in the table, pressed, runs its own action: none is
  // unreadable or taken by an earlier action.
  it("reaches every action by each of its chords", () => {
    const reached = CANVAS_ACTIONS.flatMap((a) =>
      a.keys.map((chord) => {
        const parts = chord.split("+");
        const key = parts.pop()!;
        const code = codeOf(key);
        const e = { code: code ?? "", key, ctrlKey: parts.includes("Ctrl"), metaKey: false, shiftKey: parts.includes("Shift"), altKey: parts.includes("Alt") };
        return [chord, canvasKey(e)?.id];
      }),
    );
    expect(reached).toEqual(CANVAS_ACTIONS.flatMap((a) => a.keys.map((chord) => [chord, a.id])));
  });

  it("gives each action its own id", () => {
    expect(new Set(CANVAS_ACTIONS.map((a) => a.id)).size).toBe(CANVAS_ACTIONS.length);
  });

  it("lists a group's first chords on one line of the sheet", () => {
    const rows = new Map(sheetRows().map(([keys, meaning]) => [meaning, keys]));
    expect(rows.get("Undo, redo")).toBe("Ctrl+Z, Ctrl+Shift+Z");
    expect(rows.get("Select, hand, text, rectangle, ellipse, line")).toBe("V, H, T, R, O, L");
    expect(rows.get("Nudge 10 px")).toBe("Shift+←, Shift+→, Shift+↑, Shift+↓");
    expect(rows.get("Paste the look")).toBe("Ctrl+Shift+V");
    expect([...rows.values()].join()).not.toContain("Enter");
  });
});

describe("history", () => {
  it("keeps 100 texts, drops a repeat of the last one and clears redo", () => {
    let h = { past: [] as string[], future: ["r"] };
    for (let i = 0; i < 101; i++) h = record(h, `s${i}`);
    expect(h.past).toHaveLength(HISTORY_MAX);
    expect(h.past[0]).toBe("s1");
    expect(h.future).toEqual([]);
    expect(record(h, "s100").past).toHaveLength(HISTORY_MAX);
    expect(record({ past: ["a"], future: [] }, "b").past).toEqual(["a", "b"]);
  });
});

describe("the edit queue", () => {
  interface Pending {
    op: string;
    args: unknown[];
    resolve(v: unknown): void;
    reject(e: Error): void;
  }
  let pending: Pending[];
  beforeEach(() => {
    pending = [];
    startSession();
    window.__lumarelBridge = fakeBound((op, args) => new Promise((resolve, reject) => pending.push({ op, args: args as unknown[], resolve, reject })));
    useDesign.setState({ projectId: "p1", notice: {} });
  });
  afterEach(() => {
    delete window.__lumarelBridge;
    resetBridgeForTests();
  });

  const flush = () => new Promise((r) => setTimeout(r, 0));
  const next = async (op: string) => {
    for (let i = 0; i < 50 && !pending.some((p) => p.op === op); i++) await flush();
    const i = pending.findIndex((p) => p.op === op);
    expect(i).toBeGreaterThanOrEqual(0);
    return pending.splice(i, 1)[0];
  };
  const s = (x: number): Scene => ({ canvas: { w: 10, h: 10 }, layers: [{ id: "a", frame: { x } }] });
  const nudge = (sc: Scene) => nudgeOps(sc, ["a"], 1, 0);

  it("runs one design's edits strictly in order, failures included, and other designs meanwhile", async () => {
    const first = edit("d1", nudge);
    const second = edit("d1", nudge);
    const other = edit("d2", nudge);
    (await next("Scene")).resolve({ scene: s(0) });
    (await next("Scene")).resolve({ scene: s(50) });
    const e1 = await next("EditScene");
    const e3 = await next("EditScene");
    expect([e1.args[1], e3.args[1]]).toEqual(["d1", "d2"]);
    await flush();
    expect(pending.filter((p) => p.op === "EditScene")).toHaveLength(0);
    e1.reject(new Error("that edit cannot be applied"));
    await first;
    expect(useDesign.getState().notice.d1).toBe("that edit cannot be applied");
    // The failure leaves the scene as it was: the second builds on x 0.
    const e2 = await next("EditScene");
    expect(e2.args[2]).toEqual([{ op: "patch", id: "a", patch: { frame: { x: 1, y: 0 } } }]);
    e2.resolve({ before: JSON.stringify(s(0)), scene: s(1) });
    e3.resolve({ before: JSON.stringify(s(50)), scene: s(51) });
    await Promise.all([second, other]);
    expect(useDesign.getState().notice.d1).toBeUndefined();
    expect(historyOf("d1")!.past).toEqual([JSON.stringify(s(0))]);
  });

  it("undoes by sending the text before back whole, and refuses when the design changed meanwhile", async () => {
    const done = edit("d1", nudge);
    (await next("Scene")).resolve({ scene: s(0) });
    (await next("EditScene")).resolve({ before: JSON.stringify(s(0)), scene: s(1) });
    await done;

    let u = undo("d1");
    (await next("Scene")).resolve({ scene: s(1) });
    const set = await next("EditScene");
    expect(set.args[2]).toEqual([{ op: "set", scene: s(0) }]);
    set.resolve({ before: JSON.stringify(s(1)), scene: s(0) });
    await u;
    expect(historyOf("d1")).toEqual({ past: [], future: [JSON.stringify(s(1))] });

    // Someone else wrote x 7 since: nothing is sent and the history ends.
    session().history = { d1: { past: [JSON.stringify(s(5))], future: [] } };
    u = undo("d1");
    (await next("Scene")).resolve({ scene: s(7) });
    await u;
    expect(pending.filter((p) => p.op === "EditScene")).toHaveLength(0);
    expect(historyOf("d1")).toBeUndefined();
    expect(useDesign.getState().notice.d1).toBe(CHANGED_MEANWHILE);
  });

  it("reads the scene for a whole-scene write in its turn, after the edits queued before it", async () => {
    const first = edit("d1", nudge);
    const whole = setWholeScene("d1", (sc) => ({ ...sc, canvas: { w: 20, h: 20 } }));
    (await next("Scene")).resolve({ scene: s(0) });
    await flush();
    expect(pending.filter((p) => p.op === "Scene")).toHaveLength(0);
    (await next("EditScene")).resolve({ before: JSON.stringify(s(0)), scene: s(1) });
    await first;
    (await next("Scene")).resolve({ scene: s(1) });
    const set = await next("EditScene");
    expect(set.args[2]).toEqual([{ op: "set", scene: { ...s(1), canvas: { w: 20, h: 20 } } }]);
    set.resolve({ before: JSON.stringify(s(1)), scene: { ...s(1), canvas: { w: 20, h: 20 } } });
    await whole;
  });

  it("keeps a project's scenes and history from the next one opened meanwhile", async () => {
    const done = edit("d1", nudge);
    (await next("Scene")).resolve({ scene: s(0) });
    startSession();
    (await next("EditScene")).resolve({ before: JSON.stringify(s(0)), scene: s(1) });
    await done;
    expect(historyOf("d1")).toBeUndefined();
    expect(session().scenes.size).toBe(0);
  });
});
