// Scene edits of the design page: one queue per design, so the edits of a
// design reach the back end in order while designs do not wait for each
// other. Each successful edit hands the frames the new scene.
import { findLayer } from "@lumarel/scene";

import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import type { Op, Scene } from "../bridge/types";
import { sendPreview, sendScene } from "./frames";
import { setNotice, useDesign } from "./store";

// The last known scene of each design.
const scenes = new Map<string, Scene>();
const queues = new Map<string, Promise<void>>();

export function dropScene(designId: string): void {
  scenes.delete(designId);
}

async function sceneOf(designId: string): Promise<Scene | null> {
  const known = scenes.get(designId);
  if (known) return known;
  const doc = await api.Scene(useDesign.getState().projectId, designId);
  if (!doc?.scene) return null;
  scenes.set(designId, doc.scene);
  return doc.scene;
}

async function run(designId: string, build: (scene: Scene) => Op[]): Promise<void> {
  const projectId = useDesign.getState().projectId;
  try {
    const scene = await sceneOf(designId);
    if (!scene) return;
    const ops = build(scene);
    if (!ops.length) {
      sendPreview(designId, []);
      return;
    }
    const result = await api.EditScene(projectId, designId, ops);
    scenes.set(designId, result.scene);
    sendScene(designId, result.scene);
    setNotice(designId, null);
  } catch (e) {
    sendPreview(designId, []);
    setNotice(designId, errorText(e));
  }
}

// edit queues one change of a design: build gets the current scene and
// answers the edit ops.
export function edit(designId: string, build: (scene: Scene) => Op[]): Promise<void> {
  const next = (queues.get(designId) ?? Promise.resolve()).then(() => run(designId, build));
  queues.set(designId, next);
  return next;
}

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
