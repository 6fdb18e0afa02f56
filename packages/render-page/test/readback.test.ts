import { describe, expect, it } from "vitest";

import type { Issue, TextLine } from "../src/globals";
import { READ_BACK, withinReadBack } from "../src/readback";

const issue = (n: number, message = `m${n}`): Issue => ({ layer: `l${n}`, kind: "align", message });
const line = (n: number, text = `t${n}`): TextLine => ({
  layer: `l${n}`,
  text,
  x: n,
  y: 0.5,
  w: 10,
  h: 12,
  color: [0, 0, 0, 1],
  size: 20,
  weight: 400,
});
const size = (items: object[]) => items.reduce((n, i) => n + JSON.stringify(i).length + 1, 0);

describe("what the page hands back", () => {
  it("keeps findings and lines within the bounds as they are", () => {
    const checks = [issue(1), issue(2, "x".repeat(READ_BACK.chars))];
    const lines = [line(1), line(2, "é🦄")];
    const kept = withinReadBack(checks, lines);
    expect(kept.checks).toEqual(checks);
    expect(kept.checks[1]).toBe(checks[1]);
    expect(kept.lines).toEqual(lines);
  });

  it.each([
    ["a long message", { ...issue(1), message: "y".repeat(5000) }, { ...issue(1), message: "y".repeat(497) + "..." }],
    ["a long layer id", { ...issue(1), layer: "z".repeat(501) }, { ...issue(1), layer: "z".repeat(497) + "..." }],
    // The pair that would be split goes whole.
    [
      "a pair at the cut",
      { ...issue(1), message: "a".repeat(496) + "🦄".repeat(10) },
      { ...issue(1), message: "a".repeat(496) + "..." },
    ],
  ])("cuts %s", (_name, given, want) => {
    const kept = withinReadBack([given], []);
    expect(kept.checks).toEqual([want]);
    expect(kept.checks[0].message.length).toBeLessThanOrEqual(READ_BACK.chars);
  });

  it("cuts a line's layer and leaves its numbers", () => {
    const kept = withinReadBack([], [{ ...line(1), layer: "q".repeat(900) }]);
    expect(kept.lines).toEqual([{ ...line(1), layer: "q".repeat(497) + "..." }]);
    expect(Object.keys(kept.lines[0])).toEqual(Object.keys(line(1)));
  });

  it("leaves out what goes past the counts", () => {
    const checks = Array.from({ length: 100_000 }, (_, i) => issue(i));
    const lines = Array.from({ length: 5000 }, (_, i) => line(i));
    const kept = withinReadBack(checks, lines);
    expect(kept.checks).toEqual(checks.slice(0, READ_BACK.findings));
    expect(kept.lines).toEqual(lines.slice(0, READ_BACK.lines));
  });

  it("stops at the total, findings first", () => {
    const long = (i: number) => issue(i, "\u0001".repeat(READ_BACK.chars)); // 6 characters each as JSON
    const checks = Array.from({ length: READ_BACK.findings }, (_, i) => long(i));
    const kept = withinReadBack(checks, [line(1)]);
    expect(kept.checks.length).toBeGreaterThan(300);
    expect(kept.checks.length).toBeLessThan(READ_BACK.findings);
    expect(kept.checks).toEqual(checks.slice(0, kept.checks.length));
    expect(kept.lines).toEqual([]);
    expect(size(kept.checks)).toBeLessThanOrEqual(READ_BACK.total);
    expect(size(checks.slice(0, kept.checks.length + 1))).toBeGreaterThan(READ_BACK.total);
  });
});
