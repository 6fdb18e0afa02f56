// The router of what reaches the page from outside: the shell's design,
// brand and agent events, and the poster frames' messages.
import type { FrameMessage } from "@lumarel/scene";

import type { AgentEvent } from "../bridge/types";
import { reloadDesigns } from "./designs";
import { dropScene, forgetScene } from "./doc/queue";
import { saveText } from "./doc/text";
import type { Attached } from "./frames";
import { shownVersion, swapIn } from "./live";
import { runningAfter, useDesign } from "./store";
import { queueEvent, replaying } from "./thread/actions";
import { changed, designActivity, endTurn, startTurn } from "./turn";

const get = useDesign.getState;
const set = useDesign.setState;

export function onDesignChanged(p: { projectId: string; designId: string; own: boolean }): void {
  if (p.projectId !== get().projectId || p.own) return;
  dropScene(p.designId);
  changed([p.designId], true);
}

export function onBrandChanged(p: { projectId: string }): void {
  const s = get();
  if (p.projectId !== s.projectId) return;
  // A brand change leaves the scenes as they are: their undo stays.
  for (const d of s.designs) forgetScene(d.id);
  changed(
    s.designs.map((d) => d.id),
    false,
  );
}

export function onDesignsChanged(p: { projectId: string }): void {
  if (p.projectId !== get().projectId) return;
  designActivity();
  void reloadDesigns();
}

export function onAgentEvent(ev: AgentEvent): void {
  queueEvent(ev);
  const s = get();
  const running = runningAfter(s.running, ev);
  if (running === s.running || (running && replaying())) return;
  if (running) startTurn();
  else endTurn();
}

export function onFrameMessage(from: Attached, msg: FrameMessage): void {
  // A frame older than what its slide shows has nothing to say about the
  // drawing any more.
  if (msg.type !== "lumarel:text" && from.version < shownVersion(from.designId, from.slide)) return;
  switch (msg.type) {
    case "lumarel:ready":
      swapIn(from);
      if (from.slide === 0) set((s) => ({ codeLayers: { ...s.codeLayers, [from.designId]: msg.layers } }));
      break;
    case "lumarel:rects":
      if (from.slide === 0) set((s) => ({ boxes: { ...s.boxes, [from.designId]: msg.boxes } }));
      break;
    case "lumarel:text": {
      if (!msg.done) break;
      const editing = get().editing;
      if (editing && editing.designId === from.designId && editing.id === msg.id) set({ editing: null });
      if (msg.changed) void saveText(from.designId, msg.id, msg.text);
      break;
    }
  }
}
