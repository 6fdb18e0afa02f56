import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { beforeAll, describe, expect, it } from "vitest";

import { createVector, type Vector } from "../src/core";

const require = createRequire(import.meta.url);
const wasm = readFileSync(require.resolve("harfbuzzjs/dist/harfbuzz.wasm"));
const ttf = new Uint8Array(readFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));

describe("vector module", () => {
  let v: Vector;
  beforeAll(async () => {
    v = await createVector(wasm);
  });

  it("registers a TrueType font and refuses other bytes", () => {
    expect(v.registerFont("DejaVu 400", ttf)).toBe(true);
    expect(v.hasFont("DejaVu 400")).toBe(true);
    // WOFF2 bytes are not readable: fonts must arrive converted.
    expect(v.registerFont("Bad", new TextEncoder().encode("wOF2 not really a font at all"))).toBe(false);
    expect(v.hasFont("Bad")).toBe(false);
  });

  it("draws text as path data scaled to the size", () => {
    v.registerFont("DejaVu", ttf);
    const d = v.textToPath("HI", "DejaVu", 100, 10, 100);
    expect(d.startsWith("M")).toBe(true);
    const xs = [...d.matchAll(/[MLQC]([-\d.]+) ([-\d.]+)/g)].map((m) => Number(m[1]));
    const ys = [...d.matchAll(/[MLQC]([-\d.]+) ([-\d.]+)/g)].map((m) => Number(m[2]));
    // Cap height of DejaVu is ~0.73 em: the letters sit above the baseline.
    expect(Math.min(...ys)).toBeGreaterThan(100 - 80);
    expect(Math.max(...ys)).toBeLessThanOrEqual(100.01);
    expect(Math.min(...xs)).toBeGreaterThanOrEqual(10);
    // "HI" is wider than one em of "I".
    expect(Math.max(...xs)).toBeGreaterThan(10 + 90);
    expect(v.textToPath("HI", "missing", 100)).toBe("");
  });
});
