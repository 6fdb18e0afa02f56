// The scene document as the render page reads it. Scenes are free JSON that
// the agent writes by hand, so every accessor tolerates missing or mistyped
// values instead of trusting the declared shapes.

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };
export type Obj = { [k: string]: Json };

export interface Frame {
  x?: number;
  y?: number;
  w?: number;
  h?: number;
  rotate?: number;
  flipX?: boolean;
  flipY?: boolean;
}

export interface Layer {
  id?: string;
  name?: string;
  type?: string;
  props?: Obj;
  frame?: Frame;
  hidden?: boolean;
  locked?: boolean;
  children?: Layer[];
  blend?: string;
  blur?: number;
  shadow?: Obj;
  opacity?: number;
  clip?: string | Obj;
}

export interface Canvas {
  w: number;
  h: number;
  frames: number;
  format: string;
}

export interface Scene {
  v?: number;
  name?: string;
  canvas?: Obj;
  theme?: Obj;
  layers: Layer[];
  parts?: { [id: string]: Obj };
  opacity?: number;
  blur?: number;
}

export function isObj(v: unknown): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

export function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

export function optNum(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

export function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

// canvasOf reads the poster's size: one frame's w × h, frames side by side.
export function canvasOf(scene: Scene): Canvas {
  const c = isObj(scene.canvas) ? scene.canvas : {};
  const w = num(c.w) > 0 ? num(c.w) : 1080;
  const h = num(c.h) > 0 ? num(c.h) : 1080;
  const f = Math.trunc(num(c.frames));
  return { w, h, frames: f >= 1 ? f : 1, format: str(c.format) };
}

// layersOf gives the object members of a layers value, skipping the rest.
export function layersOf(v: unknown): Layer[] {
  return list(v).filter(isObj) as Layer[];
}

// findLayer finds a layer by id at any depth, in document order.
export function findLayer(layers: unknown, id: string): Layer | null {
  for (const l of layersOf(layers)) {
    if (l.id === id) return l;
    const hit = findLayer(l.children, id);
    if (hit) return hit;
  }
  return null;
}

export * from "./messages";
