import wasm from "harfbuzzjs/dist/harfbuzz.wasm";

import { createVector, type Vector } from "./core";

export type { Glyph, Vector } from "./core";
export { createVector } from "./core";

let started: Promise<Vector | null> | null = null;

// startVector compiles the module once; null when it cannot start (the
// vector features then stay off).
export function startVector(): Promise<Vector | null> {
  started ??= createVector(wasm as Uint8Array<ArrayBuffer>).catch(() => null);
  return started;
}
