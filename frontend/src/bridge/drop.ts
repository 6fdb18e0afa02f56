// Files dropped onto the window. The shell hands the page the drop point
// and the dropped files' paths; the page registers one hook and sends each
// drop to the zone under the point: an element carrying a data-drop name
// ("canvas", "assets", "req:<request id>", "font:<slot>", "logo:<variant>")
// whose handler is registered. Drops outside every zone do nothing.
import { useEffect, useRef, useSyncExternalStore } from "react";

import { subscribe, type DropFn } from "./bridge";

export interface Point {
  x: number;
  y: number;
}

export type DropHandler = (paths: string[], at: Point) => void;

// onFileDrop registers a callback with the shell's file-drop hook and
// answers the function that removes it.
export function onFileDrop(fn: DropFn): () => void {
  return subscribe((b) => b.onFileDrop(fn));
}

const zones = new Map<string, DropHandler>();
let unhook: (() => void) | null = null;

// zoneAt answers the name of the drop zone under a point, or null.
export function zoneAt(x: number, y: number): string | null {
  return zoneOf(document.elementFromPoint(x, y));
}

function zoneOf(target: EventTarget | null): string | null {
  const el = target instanceof Element ? target.closest("[data-drop]") : null;
  return el?.getAttribute("data-drop") ?? null;
}

// dispatchDrop sends one drop to the zone under its point.
export function dispatchDrop(x: number, y: number, paths: string[]): void {
  const name = zoneAt(x, y);
  const handler = name === null ? undefined : zones.get(name);
  handler?.(paths, { x, y });
}

// The zone a file drag is over, for highlighting.
let over: string | null = null;
const watchers = new Set<() => void>();

function setOver(name: string | null) {
  if (name === over) return;
  over = name;
  for (const w of watchers) w();
}

function carriesFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes("Files");
}

let depth = 0;
function onDrag(e: DragEvent) {
  if (!carriesFiles(e)) return;
  // The shell takes the files; the page only shows where they would go and
  // keeps the web view from opening them.
  e.preventDefault();
  if (e.type === "dragenter") depth++;
  if (e.type === "dragleave") depth = Math.max(0, depth - 1);
  if (e.type === "drop" || (e.type === "dragleave" && depth === 0)) {
    depth = 0;
    setOver(null);
    return;
  }
  const name = zoneOf(e.target);
  setOver(name !== null && zones.has(name) ? name : null);
}

const DRAG_EVENTS = ["dragenter", "dragover", "dragleave", "drop"] as const;

function hook() {
  if (unhook) return;
  const offDrop = onFileDrop(dispatchDrop);
  for (const t of DRAG_EVENTS) document.addEventListener(t, onDrag);
  unhook = () => {
    offDrop();
    for (const t of DRAG_EVENTS) document.removeEventListener(t, onDrag);
    unhook = null;
  };
}

// registerDropZone sends drops on the zone of that name to the handler and
// answers the function that removes it; the first zone hooks the page up.
export function registerDropZone(name: string, handler: DropHandler): () => void {
  zones.set(name, handler);
  hook();
  return () => {
    if (zones.get(name) === handler) zones.delete(name);
    if (zones.size === 0) unhook?.();
  };
}

// useFileDrop makes the element that receives the answered props a drop
// zone; data-drop-over is set while a file drag is over it.
export function useFileDrop(
  name: string,
  handler: DropHandler,
): { "data-drop": string; "data-drop-over"?: "true" } {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => registerDropZone(name, (paths, at) => latest.current(paths, at)), [name]);
  const active = useSyncExternalStore(
    (w) => {
      watchers.add(w);
      return () => watchers.delete(w);
    },
    () => over === name,
  );
  return active ? { "data-drop": name, "data-drop-over": "true" } : { "data-drop": name };
}
