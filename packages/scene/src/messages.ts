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
