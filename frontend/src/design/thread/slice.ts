// The conversation's part of the design page's state: the thread and the
// composer.
import type { PlanEntry } from "../../bridge/types";
import type { Item, Usage } from "./merge";

export interface ThreadSlice {
  mode: "creative" | "strict";
  thread: Item[];
  plan: PlanEntry[];
  commands: unknown[];
  usage: Usage | null;
  draft: string; // the composer's text
  images: string[]; // the composer's pictures, as data URLs
  action: string; // the "/" action picked, or ""
  brand: string; // the "@" brand code picked, or ""
}

export const threadSlice = (): ThreadSlice => ({
  mode: "creative",
  thread: [],
  plan: [],
  commands: [],
  usage: null,
  draft: "",
  images: [],
  action: "",
  brand: "",
});
