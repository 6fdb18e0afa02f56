// Window messages between the design page and a poster frame. A message that
// does not match its form is ignored on both sides.

export interface CodeNode {
  id: string;
  name: string;
  x: number;
  y: number;
  w: number;
  h: number;
  children: CodeNode[];
}

export interface Box {
  id: string;
  kind: "layer" | "part";
  x: number;
  y: number;
  w: number;
  h: number;
  name?: string;
  rotate?: number;
  parent?: string;
  media?: { w: number; h: number };
  text?: boolean;
  role?: "image" | "text" | "group" | "shape" | "block";
}

export interface PreviewEdit {
  id: string;
  frame?: Record<string, unknown>;
  props?: Record<string, unknown>;
  part?: Record<string, unknown>;
}

export type FrameMessage =
  | { type: "lumarel:ready"; layers: CodeNode[] }
  | { type: "lumarel:rects"; boxes: Box[] }
  | { type: "lumarel:text"; id: string; text: string; done: boolean; changed: boolean };

export type PageMessage =
  | { type: "lumarel:scene"; scene: Record<string, unknown> }
  | { type: "lumarel:preview"; edits: PreviewEdit[] }
  | { type: "lumarel:type"; id: string };

function obj(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// parsePageMessage checks the form of a message from the page; null when it
// does not match any.
export function parsePageMessage(data: unknown): PageMessage | null {
  if (!obj(data)) return null;
  switch (data.type) {
    case "lumarel:scene":
      if (!obj(data.scene) || !Array.isArray(data.scene.layers)) return null;
      return { type: data.type, scene: data.scene };
    case "lumarel:preview": {
      if (!Array.isArray(data.edits)) return null;
      const edits = data.edits.filter((e): e is PreviewEdit => obj(e) && typeof e.id === "string");
      if (edits.length !== data.edits.length) return null;
      return { type: data.type, edits };
    }
    case "lumarel:type":
      if (typeof data.id !== "string") return null;
      return { type: data.type, id: data.id };
  }
  return null;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const ROLES = new Set(["image", "text", "group", "shape", "block"]);

function codeNode(v: unknown, depth: number): CodeNode | null {
  if (!obj(v) || depth > 64 || typeof v.id !== "string" || typeof v.name !== "string") return null;
  if (![v.x, v.y, v.w, v.h].every(finite) || !Array.isArray(v.children)) return null;
  const children: CodeNode[] = [];
  for (const c of v.children) {
    const n = codeNode(c, depth + 1);
    if (!n) return null;
    children.push(n);
  }
  return { id: v.id, name: v.name, x: v.x as number, y: v.y as number, w: v.w as number, h: v.h as number, children };
}

function box(v: unknown): Box | null {
  if (!obj(v) || typeof v.id !== "string" || (v.kind !== "layer" && v.kind !== "part")) return null;
  if (![v.x, v.y, v.w, v.h].every(finite)) return null;
  const b: Box = { id: v.id, kind: v.kind, x: v.x as number, y: v.y as number, w: v.w as number, h: v.h as number };
  if (v.name !== undefined) {
    if (typeof v.name !== "string") return null;
    b.name = v.name;
  }
  if (v.rotate !== undefined) {
    if (!finite(v.rotate)) return null;
    b.rotate = v.rotate;
  }
  if (v.parent !== undefined) {
    if (typeof v.parent !== "string") return null;
    b.parent = v.parent;
  }
  if (v.media !== undefined) {
    if (!obj(v.media) || !finite(v.media.w) || !finite(v.media.h)) return null;
    b.media = { w: v.media.w, h: v.media.h };
  }
  if (v.text !== undefined) {
    if (typeof v.text !== "boolean") return null;
    b.text = v.text;
  }
  if (v.role !== undefined) {
    if (v.kind !== "part" || typeof v.role !== "string" || !ROLES.has(v.role)) return null;
    b.role = v.role as Box["role"];
  }
  return b;
}

// parseFrameMessage checks the form of a message from a poster frame; null
// when it does not match any.
export function parseFrameMessage(data: unknown): FrameMessage | null {
  if (!obj(data)) return null;
  switch (data.type) {
    case "lumarel:ready": {
      if (!Array.isArray(data.layers)) return null;
      const layers: CodeNode[] = [];
      for (const l of data.layers) {
        const n = codeNode(l, 0);
        if (!n) return null;
        layers.push(n);
      }
      return { type: data.type, layers };
    }
    case "lumarel:rects": {
      if (!Array.isArray(data.boxes)) return null;
      const boxes: Box[] = [];
      for (const v of data.boxes) {
        const b = box(v);
        if (!b) return null;
        boxes.push(b);
      }
      return { type: data.type, boxes };
    }
    case "lumarel:text":
      if (typeof data.id !== "string" || typeof data.text !== "string") return null;
      if (typeof data.done !== "boolean" || typeof data.changed !== "boolean") return null;
      return { type: data.type, id: data.id, text: data.text, done: data.done, changed: data.changed };
  }
  return null;
}
