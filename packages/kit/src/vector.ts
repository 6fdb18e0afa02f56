import type { Vector } from "@lumarel/vector";

let vector: Vector | null = null;

export function setVector(v: Vector | null): void {
  vector = v;
}

export function vectorReady(): boolean {
  return vector !== null;
}

export function registerFont(name: string, ttf: Uint8Array): boolean {
  return vector ? vector.registerFont(name, ttf) : false;
}

export function hasFont(name: string): boolean {
  return vector ? vector.hasFont(name) : false;
}

export function textToPath(text: string, font: string, size: number, x = 0, y = 0): string {
  return vector ? vector.textToPath(text, font, size, x, y) : "";
}
