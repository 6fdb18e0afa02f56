// Moving on the canvas as a person meets it: snapping that reaches as far
// on screen at every zoom, the equal gaps shown while moving, several
// layer rows dragged at once, and which focused elements keep the keys.
import { afterEach, describe, expect, it } from "vitest";

import { inField } from "../../src/design/canvas/keys";
import { alongSides, equalGaps, intoFrame, setSnapZoom, snapReach, snapShift, type Rect } from "../../src/design/doc/geometry";
import { handleAt, resized } from "../../src/design/canvas/tools";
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

describe("resizing a turned layer", () => {
  // Where a corner of the frame (u, v: 0 or 1 across and down) lies on the poster.
  const corner = (b: { x: number; y: number; w: number; h: number; rotate?: number }, u: number, v: number) => {
    const a = ((b.rotate ?? 0) * Math.PI) / 180;
    const ox = (u - 0.5) * b.w;
    const oy = (v - 0.5) * b.h;
    return { x: b.x + b.w / 2 + ox * Math.cos(a) - oy * Math.sin(a), y: b.y + b.h / 2 + ox * Math.sin(a) + oy * Math.cos(a) };
  };
  const along = (deg: number, u: number, v: number) => {
    const a = (deg * Math.PI) / 180;
    return { x: u * Math.cos(a) - v * Math.sin(a), y: u * Math.sin(a) + v * Math.cos(a) };
  };

  it.each([0, 30, 90, 135, -60, 180])("at %i° a corner handle grows the frame along its own sides; the opposite corner holds", (rotate) => {
    const b = { x: 200, y: 300, w: 400, h: 200, rotate };
    // The pointer moves 50 along the frame's width and 20 along its height.
    const move = along(rotate, 50, 20);
    const to = alongSides(b, move.x, move.y, (dx, dy) => resized(b, "se", dx, dy, false));
    expect(to.w).toBeCloseTo(450);
    expect(to.h).toBeCloseTo(220);
    const before = corner(b, 0, 0);
    const after = corner({ ...to, rotate }, 0, 0);
    expect(after.x).toBeCloseTo(before.x);
    expect(after.y).toBeCloseTo(before.y);
  });

  it.each([
    { rotate: 45, handle: "w" as const, held: [1, 0.5] },
    { rotate: -120, handle: "n" as const, held: [0.5, 1] },
    { rotate: 200, handle: "ne" as const, held: [0, 1] },
  ])("at $rotate° the $handle handle holds the side or corner across from it", ({ rotate, handle, held }) => {
    const b = { x: 100, y: 100, w: 300, h: 300, rotate };
    const to = alongSides(b, 37, -21, (dx, dy) => resized(b, handle, dx, dy, false));
    const before = corner(b, held[0], held[1]);
    const after = corner({ ...to, rotate }, held[0], held[1]);
    expect(after.x).toBeCloseTo(before.x);
    expect(after.y).toBeCloseTo(before.y);
  });

  it.each([
    { rotate: 0, at: [400, 310], handle: "se" },
    // Turned a quarter clockwise, the frame's bottom right is drawn at the bottom left.
    { rotate: 90, at: [250, 360], handle: "se" },
    { rotate: 90, at: [350, 160], handle: "nw" },
    { rotate: 90, at: [300, 210], handle: null },
  ])("at $rotate° the handle drawn at $at is $handle", ({ rotate, at, handle }) => {
    // A 200 x 100 frame centred on (300, 260).
    const b = { id: "b", kind: "layer" as const, x: 200, y: 210, w: 200, h: 100, rotate };
    const q = intoFrame(b, at[0], at[1]);
    expect(handleAt(b, q.x, q.y, 1, false)).toBe(handle);
  });
});
