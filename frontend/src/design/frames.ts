// The page's side of the messages between the design page and its poster
// frames. The page listens only to the frame elements it made, and only
// when a message comes from the live page's origin and has its form; it
// posts only to that origin.
import { parseFrameMessage, type FrameMessage, type PreviewEdit } from "@lumarel/scene";

import type { Scene } from "../bridge/types";

export interface Attached {
  el: HTMLIFrameElement;
  designId: string;
  slide: number;
  version: number;
  origin: string;
}

const attached = new Set<Attached>();

// liveOrigin is the origin of a live address; null for anything but an
// http address.
export function liveOrigin(address: string): string | null {
  try {
    const u = new URL(address, window.location.href);
    return u.protocol === "http:" || u.protocol === "https:" ? u.origin : null;
  } catch {
    return null;
  }
}

// liveAddress is the address of one version of a design's live page.
export function liveAddress(address: string, version: number): string {
  const u = new URL(address, window.location.href);
  u.searchParams.set("v", String(version));
  return u.href;
}

export function attachFrame(a: Attached): () => void {
  attached.add(a);
  return () => {
    attached.delete(a);
  };
}

export function framesOf(designId: string): Attached[] {
  return [...attached].filter((a) => a.designId === designId);
}

export type FrameHandler = (from: Attached, msg: FrameMessage) => void;

// listenFrames hands every well-formed message of an attached frame to the
// handler, together with the frame it came from.
export function listenFrames(handler: FrameHandler): () => void {
  const onMessage = (ev: MessageEvent) => {
    if (!ev.source) return;
    let from: Attached | undefined;
    for (const a of attached) if (a.el.contentWindow === ev.source) from = a;
    if (!from || ev.origin !== from.origin) return;
    const msg = parseFrameMessage(ev.data);
    if (msg) handler(from, msg);
  };
  window.addEventListener("message", onMessage);
  return () => window.removeEventListener("message", onMessage);
}

function post(a: Attached, msg: unknown): void {
  a.el.contentWindow?.postMessage(msg, a.origin);
}

function postAll(designId: string, msg: unknown): void {
  for (const a of framesOf(designId)) post(a, msg);
}

// Previews: the first of a display frame goes at once, later ones of the
// same display frame wait for the next and replace each other, so each
// design's frames get at most one per display frame.
interface Throttle {
  pending?: PreviewEdit[];
}
const previews = new Map<string, Throttle>();

function release(designId: string): void {
  const t = previews.get(designId);
  if (!t) return;
  if (t.pending) {
    postAll(designId, { type: "lumarel:preview", edits: t.pending });
    t.pending = undefined;
    requestAnimationFrame(() => release(designId));
  } else {
    previews.delete(designId);
  }
}

export function sendPreview(designId: string, edits: PreviewEdit[]): void {
  const t = previews.get(designId);
  if (t) {
    t.pending = edits;
    return;
  }
  previews.set(designId, {});
  postAll(designId, { type: "lumarel:preview", edits });
  requestAnimationFrame(() => release(designId));
}

// sendScene hands every frame of the design its new scene; a preview still
// waiting was made against the old one and is dropped.
export function sendScene(designId: string, scene: Scene): void {
  const t = previews.get(designId);
  if (t) t.pending = undefined;
  postAll(designId, { type: "lumarel:scene", scene: { ...scene, layers: Array.isArray(scene.layers) ? scene.layers : [] } });
}

// sendType focuses the frame that shows that slide and asks it to start
// typing into the text.
export function sendType(designId: string, slide: number, id: string): boolean {
  const shown = framesOf(designId).filter((a) => a.slide === slide && a.el.dataset.shown !== undefined);
  const a = shown[shown.length - 1];
  if (!a) return false;
  a.el.focus();
  post(a, { type: "lumarel:type", id });
  return true;
}
