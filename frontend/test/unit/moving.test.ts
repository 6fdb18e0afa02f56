// Moving on the canvas as a person meets it: snapping that reaches as far
// on screen at every zoom, the equal gaps shown while moving, several
// layer rows dragged at once, and which focused elements keep the keys.
import { afterEach, describe, expect, it } from "vitest";

import { inField } from "../../src/design/canvas/keys";
import { equalGaps, setSnapZoom, snapReach, snapShift, type Rect } from "../../src/design/doc/geometry";
import { moveLayers } from "../../src/design/panels/tree";

describe("snapping reach", () => {
  afterEach(() => setSnapZoom(1));

  it.each([
    // A feed poster at fit in a 1440 x 900 window is shown at about 0.49:
    // 10 poster px are 5 screen px.
    { zoom: 0.49, off: 10, snaps: true },
    { zoom: 0.49, off: 13, snaps: false },
    { zoom: 1, off: 5, snaps: true },
    { zoom: 1, off: 7, snaps: false },
    // Zoomed in, 2 poster px are already 8 screen px.
    { zoom: 4, off: 1, snaps: true },
    { zoom: 4, off: 2, snaps: false },
  ])("at zoom $zoom a line $off poster px away snaps: $snaps", ({ zoom, off, snaps }) => {
    setSnapZoom(zoom);
    expect(snapShift([100], [100 + off]).line !== null).toBe(snaps);
    expect(snapReach() * zoom).toBeCloseTo(6);
  });

  it("ignores a zoom that is no zoom", () => {
    setSnapZoom(0.5);
    setSnapZoom(0);
    setSnapZoom(NaN);
    expect(snapReach()).toBe(12);
  });
});

describe("equal gaps while moving", () => {
  const r = (x: number, y: number, w = 100, h = 100): Rect => ({ x, y, w, h });
  const widths = (marks: ReturnType<typeof equalGaps>) => marks.map((m) => [m.axis, m.from, m.to]);

  it.each([
    { name: "centred between two neighbours", moving: r(250, 0), others: [r(0, 0), r(500, 0)], want: [["x", 100, 250], ["x", 350, 500]] },
    { name: "continuing a row's spacing", moving: r(440, 10), others: [r(0, 0), r(220, 0)], want: [["x", 100, 220], ["x", 320, 440]] },
    { name: "in a column", moving: r(0, 300, 100, 50), others: [r(0, 100, 100, 50), r(0, 500, 100, 50)], want: [["y", 150, 300], ["y", 350, 500]] },
    { name: "nothing when the gaps differ", moving: r(200, 0), others: [r(0, 0), r(500, 0)], want: [] },
    { name: "nothing from boxes of another row", moving: r(250, 0), others: [r(0, 400), r(500, 400)], want: [] },
    { name: "half a pixel is equal", moving: r(250.2, 0), others: [r(0, 0), r(500, 0)], want: [["x", 100, 250.2], ["x", 350.2, 500]] },
  ])("$name", ({ moving, others, want }) => {
    expect(widths(equalGaps(moving, others))).toEqual(want);
  });

  it("draws a gap across the middle of what its two boxes share", () => {
    const [a] = equalGaps(r(250, 40), [r(0, 0), r(500, 40)]);
    expect(a).toEqual({ axis: "x", from: 100, to: 250, at: 70 });
  });
});

describe("several layer rows dragged at once", () => {
  const tree = () => [
    { id: "a", type: "kit:Headline" },
    { id: "g", type: "group", children: [{ id: "g1", type: "image" }, { id: "g2", type: "kit:Shape" }] },
    { id: "b", type: "kit:Sub" },
    { id: "c", type: "kit:Body" },
  ];
  const ids = (ls: unknown): unknown => (ls as { id: string; children?: unknown[] }[]).map((l) => (l.children ? [l.id, ids(l.children)] : l.id));
  it.each([
    // Rows keep the order they stand in, whatever order they were picked in.
    { name: "to the end, in the tree's order", pick: ["c", "a"], parent: null, before: null, want: [["g", ["g1", "g2"]], "b", "a", "c"] },
    { name: "to the top", pick: ["b", "c"], parent: null, before: "a", want: ["b", "c", "a", ["g", ["g1", "g2"]]] },
    { name: "into a group", pick: ["a", "c"], parent: "g", before: "g2", want: [["g", ["g1", "a", "c", "g2"]], "b"] },
    { name: "out of a group and from the top list together", pick: ["g1", "b"], parent: null, before: "a", want: ["g1", "b", "a", ["g", ["g2"]], "c"] },
    { name: "dropped before one of the picked rows: before the next that stays", pick: ["a", "b"], parent: null, before: "b", want: [["g", ["g1", "g2"]], "a", "b", "c"] },
    { name: "a group with a child of its own moves as one", pick: ["g", "g1"], parent: null, before: null, want: ["a", "b", "c", ["g", ["g1", "g2"]]] },
    { name: "not into a picked group", pick: ["g", "a"], parent: "g", before: null, want: null },
    { name: "unknown rows", pick: ["zz"], parent: null, before: null, want: null },
  ])("$name", ({ pick, parent, before, want }) => {
    const t = tree();
    const moved = moveLayers(t as never, pick, parent, before);
    expect(moved === null ? null : ids(moved)).toEqual(want);
    expect(t).toEqual(tree());
  });
});

describe("keys and fields", () => {
  // Ctrl+Z stands for the canvas's keys, the others for a control's own.
  it.each([
    ['<input type="color">', { z: false, Enter: true, ArrowRight: false }],
    ['<input type="range">', { z: false, Enter: false, ArrowRight: true }],
    ['<input type="checkbox">', { z: false, " ": true, ArrowRight: false }],
    ["<button>b</button>", { z: false, Enter: true, Delete: false }],
    ["<input>", { z: true, ArrowRight: true }],
    ['<input type="text">', { z: true }],
    ['<input type="number">', { z: true, ArrowUp: true }],
    ['<input type="search">', { z: true }],
    ["<textarea></textarea>", { z: true }],
    ["<select><option>a</option></select>", { z: true }],
    ['<div contenteditable="true"><b>x</b></div>', { z: true }],
    ['<div role="dialog"><button>b</button></div>', { z: true, Enter: true }],
    ["<p>words</p>", { z: false, Enter: false }],
  ])("%s owns the keys %j", (html, keys) => {
    document.body.innerHTML = html;
    const el = document.body.querySelector("b, button, input, textarea, select") ?? document.body.firstElementChild;
    for (const [key, owned] of Object.entries(keys)) expect([key, inField(el, key)]).toEqual([key, owned]);
    // A paste is a field's only where typing goes.
    expect(inField(el)).toBe(keys.z);
  });
});
