// The canvas's own state: the tool, the panels of the
// canvas (rulers, palette, shortcut sheet), and what a gesture in progress
// shows. Only the overlay reads the gesture's part, so a drag re-renders
// the proxy boxes and the label and nothing else.
import type { Box } from "@lumarel/scene";
import { create } from "zustand";

import type { Rect } from "../doc/geometry";
import type { Tool } from "./keys";

// What the overlay draws while a gesture runs.
export interface Live {
  boxes: Box[] | null; // the selection where it goes (poster px)
  label: string | null;
  band: Rect | null; // rubber band (poster px)
  snaps: { x: number[]; y: number[] };
  measure: { from: Rect; to: Rect } | null;
}

export const NO_LIVE: Live = { boxes: null, label: null, band: null, snaps: { x: [], y: [] }, measure: null };

export interface EditState {
  tool: Tool;
  hover: string | null;
  crop: string | null; // the photo in crop mode
  rulers: boolean;
  palette: boolean;
  sheet: boolean;
  typeNext: string | null; // start typing into this new layer once its box arrives
  pan: { x: number; y: number }; // screen px, on top of the centred board
  live: Live;
}

const RULERS_KEY = "lumarel.rulers";

export function readRulers(): boolean {
  try {
    return localStorage.getItem(RULERS_KEY) === "1";
  } catch {
    return false;
  }
}

export function setRulers(on: boolean): void {
  try {
    localStorage.setItem(RULERS_KEY, on ? "1" : "0");
  } catch {
    // storage may be off; the switch still works for this page
  }
  useEdit.setState({ rulers: on });
}

export const useEdit = create<EditState>()(() => ({
  tool: "select",
  hover: null,
  crop: null,
  rulers: readRulers(),
  palette: false,
  sheet: false,
  typeNext: null,
  pan: { x: 0, y: 0 },
  live: NO_LIVE,
}));

export function showLive(patch: Partial<Live>): void {
  useEdit.setState((s) => ({ live: { ...s.live, ...patch } }));
}

export const clearLive = (): void => useEdit.setState({ live: NO_LIVE });
