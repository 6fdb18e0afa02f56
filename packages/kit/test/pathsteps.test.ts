// Path layers: the steps a scene can list after a start path, and the
// outline each plain shape fills, checked on areas known in closed form.
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { area, bounds, containsPoint, rectPath, runOps, Shape } from "../src/index";
import { shapeOutline } from "../src/shapes";

const near = (got: number, want: number, rel = 0.01) => expect(Math.abs(got - want)).toBeLessThanOrEqual(Math.abs(want) * rel + 0.5);
const sq = rectPath(0, 0, 100, 100);

describe("path steps", () => {
  it.each([
    ["a boolean named by fn", [{ fn: "subtract", with: [rectPath(50, 0, 100, 100)] }], 5000],
    ["round corners", [{ fn: "roundCorners", r: 10 }], 10000 - (4 - Math.PI) * 100],
    ["a grid of 3 × 2 copies, apart", [{ fn: "gridRepeat", cols: 3, rows: 2, gap: 10 }], 60000],
    ["four copies turned about the centre, apart", [{ fn: "radialRepeat", n: 4, r: 200 }], 40000],
    ["four copies turned in place overlap into one", [{ fn: "radialRepeat", n: 4, r: 0 }], 10000],
    ["teeth in and out keep the area", [{ fn: "zigzag", size: 10, depth: 4 }], 10000],
    ["steps in order: grow, then cut", [{ fn: "offset", by: 10, join: "miter" }, { fn: "intersect", with: rectPath(0, 0, 200, 200) }], 110 * 110],
  ])("%s", (_name, ops, want) => near(area(runOps(sq, ops as never)), want));

  it("a grid grows right and down from the shape; teeth reach out by their depth", () => {
    expect(bounds(runOps(sq, [{ fn: "gridRepeat", cols: 3, rows: 2, gap: 10 }] as never))).toEqual({ x: 0, y: 0, w: 320, h: 210 });
    const b = bounds(runOps(sq, [{ fn: "zigzag", size: 10, depth: 4 }] as never));
    near(b.w, 108, 0.02);
  });

  it("refuses a step it does not know, by name", () => {
    expect(() => runOps(sq, [{ fn: "explode" }] as never)).toThrow('unknown path operation "explode"');
  });
});

describe("plain shape outlines", () => {
  it.each([
    ["a rectangle", { shape: "rect" }, 200 * 100],
    ["a rectangle with round corners, in pixels", { shape: "rect", radius: 20 }, 200 * 100 - (4 - Math.PI) * 400],
    ["a pill", { shape: "pill" }, 100 * 100 + Math.PI * 2500],
    ["an ellipse", { shape: "circle" }, Math.PI * 100 * 50],
    ["a path drawn in the 0..100 box, stretched", { shape: "path", d: "M0 0H50V100H0Z" }, 100 * 100],
  ])("%s", (_name, props, want) => near(area(shapeOutline(props, 200, 100)), want));
});

describe("path shape drawing", () => {
  it("draws the path after its steps, in the box it was made in, stretched to its size", () => {
    const html = renderToStaticMarkup(
      createElement(Shape, { kind: "path", d: rectPath(0, 0, 40, 40), ops: [{ fn: "union", with: [rectPath(60, 0, 40, 40)] }], box: [100, 40], w: 200, h: 80, fill: "#ff0000" }),
    );
    expect(html).toContain('viewBox="0 0 100 40"');
    const d = /<path d="([^"]+)"/.exec(html)![1];
    near(area(d), 3200);
    expect([containsPoint(d, 20, 20), containsPoint(d, 50, 20), containsPoint(d, 80, 20)]).toEqual([true, false, true]);
  });
});
