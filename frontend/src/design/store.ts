// The design page's state, one store in slices: the project and its
// designs, the panels and zoom, the poster frames, and the part of the
// conversation that decides when frames reload (a turn running).
import type { Box, CodeNode } from "@lumarel/scene";
import { create } from "zustand";

import type { AgentEvent, AgentStatus, Asset, Design, Project } from "../bridge/types";
import { LEFT, RIGHT, readPanels, readWatchLive, readWidth, type Panels } from "./storage";
import { panelsSlice, type PanelsSlice } from "./panels/slice";
import { threadSlice, type ThreadSlice } from "./thread/slice";

export type Zoom = number | "fit";

export const ZOOM_STEP = 1.25;
export const ZOOM_MAX = 4;
export const ZOOM_MIN = 0.05;

export interface ProjectSlice {
  projectId: string;
  project: Project | null;
  designs: Design[];
  assets: Asset[];
  designId: string; // the design on screen; "" when the project has none
  picked: string[];
  selected: string[];
  codeLayers: Record<string, CodeNode[]>;
  boxes: Record<string, Box[]>; // hit boxes reported by each design's first slide
  notice: Record<string, string>; // one message shown under a design
}

export interface PanelSlice {
  panels: Panels;
  inset: { left: number; right: number }; // the panels' widths
  zoom: Zoom;
  fit: number;
  leftTab: string;
  rightTab: "design" | "agent";
  composer: boolean;
}

// Per design: the version n of its live address that is asked for, and per
// slide the version on show. A slide whose version is behind has a hidden
// frame loading the newer one.
export interface FrameSlice {
  live: Record<string, string | null>; // design id -> live address, null: none (draw the scene here)
  version: Record<string, number>;
  shown: Record<string, number[]>;
  due: string[]; // designs whose reload waits for the turn's end
  watchLive: boolean;
  paint: number;
  editing: { designId: string; id: string; slide: number } | null;
}

export interface Turn {
  targets: string[];
  existing: string[];
  changed: string[];
}

export interface TalkSlice {
  status: AgentStatus;
  running: boolean;
  turn: Turn | null;
  draft: string;
}

export type DesignState = ProjectSlice & PanelSlice & FrameSlice & TalkSlice & ThreadSlice & PanelsSlice;

const projectSlice = (): ProjectSlice => ({
  projectId: "",
  project: null,
  designs: [],
  assets: [],
  designId: "",
  picked: [],
  selected: [],
  codeLayers: {},
  boxes: {},
  notice: {},
});

const panelSlice = (): PanelSlice => ({
  panels: readPanels(),
  inset: { left: readWidth(LEFT), right: readWidth(RIGHT) },
  zoom: "fit",
  fit: 1,
  leftTab: "layers",
  rightTab: "agent",
  composer: false,
});

const frameSlice = (): FrameSlice => ({
  live: {},
  version: {},
  shown: {},
  due: [],
  watchLive: readWatchLive(),
  paint: 0,
  editing: null,
});

const talkSlice = (): TalkSlice => ({
  status: { state: "checking", agent: "" },
  running: false,
  turn: null,
  draft: "",
});

export const useDesign = create<DesignState>()(() => ({
  ...projectSlice(),
  ...panelSlice(),
  ...frameSlice(),
  ...talkSlice(),
  ...threadSlice(),
  ...panelsSlice(),
}));

// resetPage starts the page over for a project; what is stored (panels,
// widths, Watch live) stays.
export function resetPage(projectId: string): void {
  const { panels, inset, watchLive } = useDesign.getState();
  useDesign.setState({
    ...projectSlice(),
    ...frameSlice(),
    ...talkSlice(),
    ...threadSlice(),
    ...panelsSlice(),
    zoom: "fit",
    fit: 1,
    composer: false,
    projectId,
    panels,
    inset,
    watchLive,
  });
}

export const onScreen = (s: DesignState): Design | undefined => s.designs.find((d) => d.id === s.designId);

export const effectiveZoom = (s: Pick<DesignState, "zoom" | "fit">): number => (s.zoom === "fit" ? s.fit : s.zoom);

export function zoomedIn(s: Pick<DesignState, "zoom" | "fit">): number {
  return Math.min(ZOOM_MAX, effectiveZoom(s) * ZOOM_STEP);
}

export function zoomedOut(s: Pick<DesignState, "zoom" | "fit">): number {
  return Math.max(ZOOM_MIN, effectiveZoom(s) / ZOOM_STEP);
}

// pickDesign chooses the design on screen after the list changed: the one
// asked for, else the one on screen, when still listed; else the first.
export function pickDesign(designs: Design[], current: string, want?: string): string {
  if (want && designs.some((d) => d.id === want)) return want;
  if (designs.some((d) => d.id === current)) return current;
  return designs[0]?.id ?? "";
}

// A turn runs from a prompt's "user" event to "done" or "error"; any other
// event keeps it running only when it already was.
export function runningAfter(running: boolean, ev: Pick<AgentEvent, "kind">): boolean {
  if (ev.kind === "done" || ev.kind === "error") return false;
  return running || ev.kind === "user";
}

// selectionTab: with exactly one design picked, a selection appearing where
// there was none brings the design tab forward.
export function selectionTab(s: Pick<DesignState, "picked" | "selected" | "rightTab">, next: string[]): DesignState["rightTab"] {
  if (s.picked.length === 1 && s.selected.length === 0 && next.length > 0) return "design";
  return s.rightTab;
}

// setNotice shows one message under a design, or clears it.
export function setNotice(designId: string, text: string | null): void {
  useDesign.setState((s) => {
    const notice = { ...s.notice };
    if (text === null) delete notice[designId];
    else notice[designId] = text;
    return { notice };
  });
}
