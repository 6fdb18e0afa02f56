// What the design page does: opening a project, the design list, frame
// reloads and what the frames report, the panels and zoom.
import type { Box, FrameMessage } from "@lumarel/scene";

import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import type { AgentEvent, Design } from "../bridge/types";
import { go } from "../routes";
import { toastError, toastNext } from "../shell/toast";
import { dropScene, forgetScene, saveText } from "./edit";
import { sendType, type Attached } from "./frames";
import { clampWidth, LEFT, RIGHT, storePanels, storeWatchLive, storeWidth } from "./storage";
import { pickDesign, resetPage, runningAfter, selectionTab, useDesign, zoomedIn, zoomedOut, type Zoom } from "./store";
import { designActivity, queueEvent, replaying, turnEnded } from "./thread/actions";

const get = useDesign.getState;
const set = useDesign.setState;

// openProject starts the page over for a project; a project that cannot be
// opened sends the person to the projects page with the reason.
export async function openProject(projectId: string): Promise<void> {
  resetPage(projectId);
  if (!projectId) {
    go("/home", { replace: true });
    return;
  }
  try {
    const opened = await api.OpenProject(projectId);
    if (get().projectId !== projectId) return;
    set({
      project: opened.project,
      designs: opened.designs ?? [],
      assets: opened.assets ?? [],
      designId: opened.designs?.[0]?.id ?? "",
    });
  } catch (e) {
    toastNext(errorText(e));
    go("/home", { replace: true });
    return;
  }
  api.AgentStatus().then(
    (status) => set({ status }),
    () => {},
  );
}

// applyDesigns takes a new design list: the design asked for, or the one on
// screen, stays on screen while listed; a change of the design on screen
// clears the selection and zooms to fit.
export function applyDesigns(designs: Design[], want?: string): void {
  const s = get();
  const designId = pickDesign(designs, s.designId, want);
  if (designId === s.designId) set({ designs });
  else set({ designs, designId, selected: [], zoom: "fit" });
}

export async function reloadDesigns(want?: string): Promise<void> {
  const projectId = get().projectId;
  try {
    const designs = await api.Designs(projectId);
    if (get().projectId === projectId) applyDesigns(designs ?? [], want);
  } catch (e) {
    toastError(e);
  }
}

// showDesign puts one design on screen alone.
export function showDesign(designId: string): void {
  const s = get();
  if (designId === s.designId) {
    set({ picked: [designId] });
    return;
  }
  set({ designId, picked: [designId], selected: [], zoom: "fit" });
}

// ---- poster frames ----

// reload asks for the next version of each design's live page; its frames
// load it hidden and swap it in when it reports ready.
function reload(designIds: string[]): void {
  if (!designIds.length) return;
  set((s) => {
    const version = { ...s.version };
    const shown = { ...s.shown };
    for (const id of designIds) {
      const was = version[id] ?? 0;
      // Slides keep showing what they show until the new version is ready.
      if (!shown[id]) shown[id] = Array.from({ length: Math.max(1, s.designs.find((d) => d.id === id)?.frames ?? 1) }, () => was);
      version[id] = was + 1;
    }
    return { version, shown, due: s.due.filter((d) => !designIds.includes(d)) };
  });
}

// changed handles outside changes of designs: during a turn they are noted
// for its review, and with Watch live off their reloads wait for its end.
function changed(designIds: string[], note: boolean): void {
  const s = get();
  // The turn stays open for late changes until its review is decided.
  if (note && s.turn) {
    const fresh = designIds.filter((d) => !s.turn!.changed.includes(d));
    if (fresh.length) set({ turn: { ...s.turn, changed: [...s.turn.changed, ...fresh] } });
    designActivity();
  }
  if (s.running) {
    if (!s.watchLive) {
      set({ due: [...s.due, ...designIds.filter((d) => !s.due.includes(d))] });
      return;
    }
  }
  reload(designIds);
}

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
  if (running) {
    const targets = s.targets.length ? s.targets : s.designId ? [s.designId] : [];
    set({ running, reveal: null, turn: { targets, existing: s.designs.map((d) => d.id), changed: [] } });
  } else {
    set({ running });
    reload(get().due);
    turnEnded();
  }
}

// reloadDue runs the reloads that wait for a turn's end.
export const reloadDue = (): void => reload(get().due);

export function setWatchLive(on: boolean): void {
  storeWatchLive(on);
  set({ watchLive: on });
  if (on) reload(get().due);
}

export function setLiveAddress(designId: string, address: string | null): void {
  set((s) => ({ live: { ...s.live, [designId]: address } }));
}

// shownVersion is the version a slide shows: what it swapped in last, else
// the design's version when its frames first appeared.
export function shownVersion(designId: string, slide: number): number {
  const s = get();
  return s.shown[designId]?.[slide] ?? s.version[designId] ?? 0;
}

function swapIn(from: Attached): void {
  const s = get();
  const shown = [...(s.shown[from.designId] ?? [])];
  const current = shown[from.slide] ?? s.version[from.designId] ?? 0;
  if (from.version <= current) return;
  shown[from.slide] = from.version;
  set({ shown: { ...s.shown, [from.designId]: shown }, paint: s.paint + 1 });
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

// Hand edits are offered only for scene layers and for parts that carry a
// layer id of their own; numbered parts move to another element as soon as
// the code changes.
const NUMBERED_PART = /^part-\d+$/;
export const handEditable = (b: Box): boolean => b.kind === "layer" || !NUMBERED_PART.test(b.id);

// startTyping asks the frame of the slide under a text to type into it.
export function startTyping(designId: string, box: Box, slide: number): void {
  if (!box.text || !handEditable(box)) return;
  set({ editing: { designId, id: box.id, slide } });
  if (!sendType(designId, slide, box.id)) set({ editing: null });
}

// ---- panels and zoom ----

export function togglePanel(side: "left" | "right"): void {
  const panels = { ...get().panels, [side]: !get().panels[side] };
  storePanels(panels);
  set({ panels });
}

export function setPanelWidth(side: "left" | "right", width: number): void {
  const rule = side === "left" ? LEFT : RIGHT;
  set((s) => ({ inset: { ...s.inset, [side]: clampWidth(rule, width) } }));
}

export function storePanelWidth(side: "left" | "right", width: number): void {
  const rule = side === "left" ? LEFT : RIGHT;
  const w = storeWidth(rule, width);
  set((s) => ({ inset: { ...s.inset, [side]: w } }));
}

export function resetPanelWidth(side: "left" | "right"): void {
  storePanelWidth(side, (side === "left" ? LEFT : RIGHT).fallback);
}

export function setZoom(zoom: Zoom): void {
  set({ zoom });
}

export const zoomIn = () => set((s) => ({ zoom: zoomedIn(s) }));
export const zoomOut = () => set((s) => ({ zoom: zoomedOut(s) }));
export const zoomFit = () => set({ zoom: "fit" });

export function setSelected(ids: string[]): void {
  set((s) => ({ selected: ids, rightTab: selectionTab(s, ids) }));
}
