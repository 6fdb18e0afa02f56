// Path operations checked on shapes whose areas are known in closed form.
import { describe, expect, it } from "vitest";

import {
  area, basePath, blendPaths, bounds, containsPoint, ellipsePath, exclude, fitPath, intersect, morph, offset, outline,
  pathLength, pointAt, rectPath, reversePath, roughen, rrect, runOps, simplify, starPath, subtract, trace, transformPath,
  union, warp, qrMatrix,
} from "../src/index";

const A = rectPath(0, 0, 100, 100);
const B = rectPath(50, 0, 100, 100); // overlaps A by 50 × 100
const circle = ellipsePath(0, 0, 50);
const near = (got: number, want: number, rel = 0.005) => expect(Math.abs(got - want)).toBeLessThanOrEqual(Math.abs(want) * rel + 0.5);

describe("path booleans", () => {
  it.each([
    ["union", () => union(A, B), 15000],
    ["intersect", () => intersect(A, B), 5000],
    ["subtract", () => subtract(A, B), 5000],
    ["exclude", () => exclude(A, B), 10000],
    ["union of disjoint squares", () => union(A, rectPath(300, 0, 100, 100)), 20000],
    ["intersect of disjoint squares", () => intersect(A, rectPath(300, 0, 100, 100)), 0],
    ["square minus centred circle (a hole)", () => subtract(rectPath(-100, -100, 200, 200), circle), 40000 - Math.PI * 2500],
    ["circle within circle", () => intersect(circle, ellipsePath(0, 0, 100)), Math.PI * 2500],
    ["list of shapes", () => union([A, B, rectPath(0, 100, 150, 50)]), 22500],
  ])("%s", (_name, make, want) => near(area(make()), want));

  it("keeps the hole as a hole: the centre is outside, the corner inside", () => {
    const ring = subtract(rectPath(-100, -100, 200, 200), circle);
    expect(containsPoint(ring, 0, 0)).toBe(false);
    expect(containsPoint(ring, -90, -90)).toBe(true);
  });
});

describe("offsets and outlines", () => {
  it.each([
    ["grow a square with round corners", () => offset(A, 10), 10000 + 4 * 100 * 10 + Math.PI * 100],
    ["grow a square with square corners", () => offset(A, 10, "miter"), 120 * 120],
    ["shrink a square", () => offset(A, -10), 80 * 80],
    ["shrink a circle", () => offset(circle, -20), Math.PI * 900],
    ["stroke of an open line, flat ends", () => outline("M0 0H100", 10, "round", "butt"), 1000],
    ["stroke of a closed square", () => outline(A, 10, "miter"), 110 * 110 - 90 * 90],
  ])("%s", (_name, make, want) => near(area(make()), want, 0.01));

  it("shrinking past the middle leaves nothing", () => {
    expect(offset(A, -60)).toBe("");
  });
});

describe("measuring", () => {
  it.each([
    ["rounded rectangle", rrect(0, 0, 200, 100, 20), 20000 - (4 - Math.PI) * 400],
    ["circle from arcs", circle, Math.PI * 2500],
    ["relative commands", "m10 10h100v50h-100z", 5000],
    ["quadratic and smooth curves", "M0 0Q50 100 100 0T200 0Z", 0],
    ["reversed circle", reversePath(circle), Math.PI * 2500],
    ["scaled twice", transformPath(A, { scale: 2 }), 40000],
    ["turned a quarter", transformPath(A, { rotate: 90, ox: 50, oy: 50 }), 10000],
    ["simplified self-overlap", simplify(A + B), 15000],
  ])("area of %s", (_n, d, want) => near(area(d), want));

  it("measures a circle's length and walks it", () => {
    near(pathLength(circle), 2 * Math.PI * 50);
    const start = pointAt(circle, 0);
    const half = pointAt(circle, 0.5);
    expect(Math.hypot(start.x - half.x, start.y - half.y)).toBeCloseTo(100, 0);
  });

  it("gives bounds and fits a path into a box", () => {
    expect(bounds(starPath(100, 100, 5, 50))).toMatchObject({ y: 50, h: expect.closeTo(90.45, 1) });
    const fitted = bounds(fitPath(circle, 10, 20, 400, 200));
    expect(fitted.x).toBeCloseTo(110, 0);
    expect(fitted.w).toBeCloseTo(200, 0);
    expect(fitted.h).toBeCloseTo(200, 0);
  });

  it("refuses path data that is not path data", () => {
    expect(() => area("M0 0 L 10")).toThrow(/number is missing/);
    expect(() => area("10 10")).toThrow(/start with a move/);
    expect(() => basePath("M0 0 X5")).toThrow(/bad path data/);
  });
});

describe("reshaping", () => {
  it("morph runs from the first shape to the second", () => {
    const sq = rectPath(-50, -50, 100, 100);
    near(area(morph(sq, circle, 0)), 10000, 0.01);
    near(area(morph(sq, circle, 1)), Math.PI * 2500, 0.01);
    const mid = area(morph(sq, circle, 0.5));
    expect(mid).toBeLessThan(10000);
    expect(mid).toBeGreaterThan(Math.PI * 2500);
  });

  it("blendPaths blends paths of the same make-up point by point", () => {
    near(area(blendPaths(rectPath(0, 0, 100, 100), rectPath(0, 0, 300, 100), 0.5)), 20000);
  });

  it("roughen is the same for the same seed and differs for another", () => {
    expect(roughen(A, 5, 3)).toBe(roughen(A, 5, 3));
    expect(roughen(A, 5, 3)).not.toBe(roughen(A, 5, 4));
    near(area(roughen(A, 3, 1)), 10000, 0.15);
  });

  it("warp arc lifts the middle of a flat shape", () => {
    const w = warp(rectPath(0, 100, 200, 20), { type: "arc", amount: 40 });
    expect(bounds(w).y).toBeLessThan(65);
    near(area(w), 4000, 0.05);
  });

  it("runOps applies operations in order and names an unknown one", () => {
    near(area(runOps(A, [{ op: "union", with: B }, { op: "subtract", with: rectPath(0, 0, 10, 10) }, { op: "move", scale: 2 }])), (15000 - 100) * 4);
    expect(() => runOps(A, [{ op: "explode" } as any])).toThrow(/unknown path operation "explode"/);
  });
});

describe("trace", () => {
  // A 20 × 20 black square with a 6 × 6 hole, on white.
  const bitmap = () => {
    const W = 40, H = 30;
    const data = new Uint8ClampedArray(W * H * 4).fill(255);
    for (let y = 5; y < 25; y++) for (let x = 10; x < 30; x++) {
      if (x >= 17 && x < 23 && y >= 12 && y < 18) continue;
      const i = (y * W + x) * 4;
      data[i] = data[i + 1] = data[i + 2] = 0;
    }
    return { width: W, height: H, data };
  };

  it("outlines dark pixels with their holes", () => {
    const d = trace(bitmap()) as string;
    expect(area(d)).toBe(400 - 36);
    expect(containsPoint(d, 11, 6)).toBe(true);
    expect(containsPoint(d, 20, 15)).toBe(false);
    expect(bounds(d)).toEqual({ x: 10, y: 5, w: 20, h: 20 });
  });

  it("scales the outline and keeps diagonal pixels apart", () => {
    const data = new Uint8ClampedArray(2 * 2 * 4).fill(255);
    for (const i of [0, 3]) data[i * 4] = data[i * 4 + 1] = data[i * 4 + 2] = 0;
    const d = trace({ width: 2, height: 2, data }, { scale: 10 }) as string;
    expect(area(d)).toBe(200);
    expect((d.match(/M/g) ?? []).length).toBe(2);
  });
});

describe("qrMatrix", () => {
  const finder = (m: boolean[][], r: number, c: number) =>
    [0, 1, 2, 3, 4, 5, 6].every((i) => m[r][c + i] && m[r + 6][c + i] && m[r + i][c] && m[r + i][c + 6]) && !m[r + 1][c + 1] && m[r + 3][c + 3];

  it.each([
    ["hi", "L", 21],
    ["https://lumarel.test/p?id=42", "M", 29],
    ["x".repeat(200), "H", 77],
  ])("%s at %s has %d modules a side and three finder patterns", (text, ecc, n) => {
    const m = qrMatrix(text, ecc as any);
    expect(m).toHaveLength(n);
    expect(m.every((row) => row.length === n)).toBe(true);
    expect([finder(m, 0, 0), finder(m, 0, n - 7), finder(m, n - 7, 0)]).toEqual([true, true, true]);
  });

  it("encodes text beyond Latin-1 as UTF-8 bytes", () => {
    expect(qrMatrix("Café ☕")).not.toEqual(qrMatrix("Caf? ?"));
  });
});
