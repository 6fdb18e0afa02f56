// The conversation's part of the design page's state.
import type { PlanEntry } from "../../bridge/types";
import type { Item, Usage } from "./merge";

// What a finished turn did to the designs; failed holds what Undo could not
// put back, with the reason.
export interface Reveal {
  changed: string[];
  created: string[];
  failed: { designId: string; error: string }[];
}

export interface ThreadSlice {
  mode: "creative" | "strict";
  thread: Item[];
  plan: PlanEntry[];
  commands: unknown[];
  usage: Usage | null;
  images: string[]; // the composer's pictures, as data URLs
  action: string; // the "/" action picked, or ""
  brand: string; // the "@" brand code picked, or ""
  targets: string[]; // the designs the last prompt aimed at
  reveal: Reveal | null;
}

export const threadSlice = (): ThreadSlice => ({
  mode: "creative",
  thread: [],
  plan: [],
  commands: [],
  usage: null,
  images: [],
  action: "",
  brand: "",
  targets: [],
  reveal: null,
});
