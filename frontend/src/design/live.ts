// The poster frames' versions: asking for the next version of a design's
// live page, the reloads that wait for a turn's end, what each slide shows,
// and typing into a text inside a frame.
import type { Box } from "@lumarel/scene";

import { sendType, type Attached } from "./frames";
import { storeWatchLive } from "./storage";
import { useDesign, type DesignState } from "./store";

const get = useDesign.getState;
const set = useDesign.setState;

// reload asks for the next version of each design's live page; its frames
// load it hidden and swap it in when it reports ready.
export function reload(designIds: string[]): void {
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

// drawnVersion is the version the canvas draws of a design: what its first
// slide shows, or, drawn here without a live page, the version asked for.
export function drawnVersion(s: Pick<DesignState, "live" | "shown" | "version">, designId: string): number {
  const asked = s.version[designId] ?? 0;
  return s.live[designId] === null ? asked : (s.shown[designId]?.[0] ?? asked);
}

// swapIn shows a slide's newer version once its frame is ready.
export function swapIn(from: Attached): void {
  const s = get();
  const shown = [...(s.shown[from.designId] ?? [])];
  const current = shown[from.slide] ?? s.version[from.designId] ?? 0;
  if (from.version <= current) return;
  shown[from.slide] = from.version;
  set({ shown: { ...s.shown, [from.designId]: shown }, paint: s.paint + 1 });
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
