// Typed text saved as scene edits, through the design's edit queue.
import { findLayer } from "@lumarel/scene";

import type { Op, Scene } from "../../bridge/types";
import { edit } from "./queue";

// partHTML is typed plain text as a part's HTML: the render page reads a
// part's text as HTML, so what was typed is escaped and line breaks kept.
export function partHTML(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\r\n|\r|\n/g, "<br>");
}

// textOps saves typed text: a scene layer's text prop, or a part's text.
export function textOps(scene: Scene, id: string, text: string): Op[] {
  if (findLayer(scene.layers, id)) return [{ op: "patch", id, patch: { props: { text } } }];
  return [{ op: "part", id, patch: { text: partHTML(text) } }];
}

export function saveText(designId: string, id: string, text: string): Promise<void> {
  return edit(designId, (scene) => textOps(scene, id, text));
}
