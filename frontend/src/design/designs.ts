// The design list: opening a project, taking a new list, reading it again,
// and putting one design on screen. Store only: the edit chain below the
// canvas and the panels reads the list again after a layout change.
import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import type { Design } from "../bridge/types";
import { go } from "../routes";
import { toastError, toastNext } from "../shell/toast";
import { dropSession, startSession } from "./session";
import { pickDesign, resetPage, useDesign } from "./store";

const get = useDesign.getState;
const set = useDesign.setState;

// openProject starts the page over for a project, with a new session; a
// project that cannot be opened sends the person to the projects page with
// the reason.
export async function openProject(projectId: string): Promise<void> {
  startSession();
  resetPage(projectId);
  if (!projectId) {
    go("/home", { replace: true });
    return;
  }
  try {
    const opened = await api.OpenProject(projectId);
    if (get().projectId !== projectId) return;
    const designId = opened.designs?.[0]?.id ?? "";
    // The design on screen counts as picked: the composer names what it
    // changes there, and a first selection brings the design tab forward.
    set({
      project: opened.project,
      designs: opened.designs ?? [],
      assets: opened.assets ?? [],
      designId,
      picked: designId ? [designId] : [],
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

// leaveProject drops the session of the project left: its timers stop.
export const leaveProject = (): void => dropSession();

// applyDesigns takes a new design list: the design asked for, or the one on
// screen, stays on screen while listed; a change of the design on screen
// clears the selection, picks it alone and zooms to fit. Designs no longer
// listed leave the picked ones.
export function applyDesigns(designs: Design[], want?: string): void {
  const s = get();
  const designId = pickDesign(designs, s.designId, want);
  if (designId !== s.designId) {
    set({ designs, designId, picked: designId ? [designId] : [], selected: [], zoom: "fit" });
    return;
  }
  const listed = s.picked.filter((id) => designs.some((d) => d.id === id));
  const picked = listed.length === s.picked.length ? s.picked : listed.length || !designId ? listed : [designId];
  set({ designs, picked });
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

// togglePicked adds a design to the picked ones or takes it out; the design
// on screen stays picked when no other is.
export function togglePicked(designId: string): void {
  const s = get();
  const picked = s.picked.includes(designId) ? s.picked.filter((id) => id !== designId) : [...s.picked, designId];
  set({ picked: picked.length ? picked : [s.designId] });
}
