// The page's layout: the side panels, their widths, and the zoom.
import { clampWidth, LEFT, RIGHT, storePanels, storeWidth } from "./storage";
import { useDesign, zoomedIn, zoomedOut, type Zoom } from "./store";

const get = useDesign.getState;
const set = useDesign.setState;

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
