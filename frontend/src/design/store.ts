// The design page's state, one store in slices: the project and its
// designs, the layout (panels and zoom), the poster frames, the agent's
// status, the turn, the thread with its composer, and the brand as the
// panels show it.
import type { Box, CodeNode } from "@lumarel/scene";
import { create } from "zustand";

import type { AgentEvent, AgentStatus, Asset, Design, Project } from "../bridge/types";
import { LEFT, RIGHT, readPanels, readWatchLive, readWidth, type Panels } from "./storage";
import { brandSlice, type BrandSlice } from "./panels/slice";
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

export interface LayoutSlice {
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
  watchLive: boolean;
  paint: number;
  editing: { designId: string; id: string; slide: number } | null;
}

export interface AgentSlice {
  status: AgentStatus;
  running: boolean;
}

// A turn running: the designs it aimed at, those that existed at its
// start, and those changed since.
export interface Turn {
  targets: string[];
  existing: string[];
  changed: string[];
}

// What a finished turn did to the designs; failed holds what Undo could not
// put back, with the reason.
export interface Reveal {
  changed: string[];
  created: string[];
  failed: { designId: string; error: string }[];
}

// A turn from the prompt to its review.
export interface TurnSlice {
  targets: string[]; // the designs the last prompt aimed at
  turn: Turn | null;
  due: string[]; // designs whose reload waits for the turn's end
  reveal: Reveal | null; // the finished turn's review, until decided
}

export type DesignState = ProjectSlice & LayoutSlice & FrameSlice & AgentSlice & TurnSlice & ThreadSlice & BrandSlice;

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

const layoutSlice = (): LayoutSlice => ({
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
  watchLive: readWatchLive(),
  paint: 0,
  editing: null,
});

const agentSlice = (): AgentSlice => ({
  status: { state: "checking", agent: "" },
  running: false,
});

const turnSlice = (): TurnSlice => ({
  targets: [],
  turn: null,
  due: [],
  reveal: null,
});

export const useDesign = create<DesignState>()(() => ({
  ...projectSlice(),
  ...layoutSlice(),
  ...frameSlice(),
  ...agentSlice(),
  ...turnSlice(),
  ...threadSlice(),
  ...brandSlice(),
}));

// resetPage starts the page over for a project; what is stored (panels,
// widths, Watch live) stays.
export function resetPage(projectId: string): void {
  const { panels, inset, watchLive } = useDesign.getState();
  useDesign.setState({
    ...projectSlice(),
    ...frameSlice(),
    ...agentSlice(),
    ...turnSlice(),
    ...threadSlice(),
    ...brandSlice(),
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

// setSelected selects layers of the design on screen.
export function setSelected(ids: string[]): void {
  useDesign.setState((s) => ({ selected: ids, rightTab: selectionTab(s, ids) }));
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
