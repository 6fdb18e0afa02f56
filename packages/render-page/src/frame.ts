// The frame side of the design page's messages: what the live page reports
// about its drawing and how it follows the page's scene, previews and typing.
import type { Box, CodeNode, Layer, PreviewEdit, Scene } from "@lumarel/scene";
import { findLayer, isObj } from "@lumarel/scene";

const POSTER_TYPE = "code:poster.tsx";
const round1 = (v: number) => Math.round(v * 10) / 10;

export function inFrame(): boolean {
  try {
    return window.parent !== window;
  } catch {
    return true;
  }
}

export function post(msg: unknown): void {
  if (inFrame()) window.parent.postMessage(msg, "*");
}

function walkLayers(layers: unknown, fn: (l: Layer, parent: Layer | null) => void, parent: Layer | null = null): void {
  if (!Array.isArray(layers)) return;
  for (const l of layers) {
    if (!isObj(l)) continue;
    fn(l as Layer, parent);
    walkLayers((l as Layer).children, fn, l as Layer);
  }
}

export { findLayer };

// keepPoster carries the poster's own code layer over into a scene that the
// page sent, which never lists it.
export function keepPoster(next: Scene, current: Scene): Scene {
  const own = current.layers.find((l) => isObj(l) && l.type === POSTER_TYPE);
  const has = Array.isArray(next.layers) && next.layers.some((l) => isObj(l) && l.type === POSTER_TYPE);
  const layers = Array.isArray(next.layers) ? next.layers : [];
  return { ...next, layers: own && !has ? [own, ...layers] : layers };
}

// withPreviews applies provisional edits to a copy of the scene.
export function withPreviews(scene: Scene, edits: PreviewEdit[]): Scene {
  if (!edits.length) return scene;
  const copy: Scene = JSON.parse(JSON.stringify(scene));
  const parts: Record<string, Record<string, unknown>> = isObj(copy.parts) ? (copy.parts as any) : {};
  for (const e of edits) {
    const l = findLayer(copy.layers, e.id);
    if (l) {
      if (isObj(e.frame)) l.frame = { ...(isObj(l.frame) ? l.frame : {}), ...e.frame };
      if (isObj(e.props)) l.props = { ...(isObj(l.props) ? l.props : {}), ...(e.props as any) };
    }
    if (isObj(e.part)) parts[e.id] = { ...(isObj(parts[e.id]) ? parts[e.id] : {}), ...e.part };
  }
  copy.parts = parts as any;
  return copy;
}

function relBox(el: Element, origin: DOMRect) {
  const r = el.getBoundingClientRect();
  return { x: round1(r.left - origin.left), y: round1(r.top - origin.top), w: round1(r.width), h: round1(r.height) };
}

// A turned layer's own box before the turn, about the same centre: its
// bounds would be turned a second time by whoever reads the angle with it.
function unturnedBox(el: Element, origin: DOMRect, poster: Element) {
  if (!(el instanceof HTMLElement)) return relBox(el, origin);
  const r = el.getBoundingClientRect();
  const k = poster instanceof HTMLElement && poster.offsetWidth ? origin.width / poster.offsetWidth : 1;
  const w = el.offsetWidth * k;
  const h = el.offsetHeight * k;
  const cx = r.left + r.width / 2 - origin.left;
  const cy = r.top + r.height / 2 - origin.top;
  return { x: round1(cx - w / 2), y: round1(cy - h / 2), w: round1(w), h: round1(h) };
}

function hasOwnText(el: Element): boolean {
  if (el.closest("svg") && el.tagName.toLowerCase() !== "svg") return false;
  for (const n of Array.from(el.childNodes)) if (n.nodeType === 3 && (n as Text).data.trim()) return true;
  return false;
}

function partRole(el: Element, hasChildren: boolean): Box["role"] {
  if (el.tagName === "IMG") return "image";
  if (hasOwnText(el)) return "text";
  if (hasChildren) return "group";
  if (el instanceof SVGElement) return "shape";
  return "block";
}

// Parts of the poster's code: elements with their own layer id, pictures,
// drawings and texts. Unnamed ones are numbered "part-<n>" in document order
// and marked in the DOM so that later messages can find them.
function isPart(el: Element): boolean {
  if (el.hasAttribute("data-layer")) return true;
  const t = el.tagName;
  if (t === "IMG" || t.toLowerCase() === "svg") return true;
  if (el.closest("svg")) return false;
  return hasOwnText(el);
}

interface PartInfo {
  el: Element;
  id: string;
  parent: string | undefined;
  node: CodeNode;
}

export function codeParts(poster: Element, scene: Scene): PartInfo[] {
  const origin = poster.getBoundingClientRect();
  const host = Array.from(poster.querySelectorAll("[data-layer]")).find((el) => {
    const l = findLayer(scene.layers, el.getAttribute("data-layer") ?? "");
    return l?.type === POSTER_TYPE;
  });
  if (!host) return [];
  const out: PartInfo[] = [];
  const byEl = new Map<Element, PartInfo>();
  // A numbered part never takes a number that an element carries as its
  // own layer id, so an id always names one element.
  const named = new Set(Array.from(host.querySelectorAll("[data-layer]"), (el) => el.getAttribute("data-layer")));
  let n = 0;
  for (const el of Array.from(host.querySelectorAll("*"))) {
    if (el.closest("[data-placeholder]") || !isPart(el)) continue;
    let id = el.getAttribute("data-layer");
    if (!id) {
      do id = `part-${++n}`;
      while (named.has(id));
      if (el.getAttribute("data-part") !== id) el.setAttribute("data-part", id);
    } else if (el.hasAttribute("data-part")) {
      el.removeAttribute("data-part");
    }
    let up = el.parentElement;
    while (up && up !== host && !byEl.has(up)) up = up.parentElement;
    const parent = up && up !== host ? byEl.get(up) : undefined;
    const name = el.getAttribute("data-name") || (el.hasAttribute("data-layer") ? id : el.tagName.toLowerCase());
    const info: PartInfo = { el, id, parent: parent?.id, node: { id, name, ...relBox(el, origin), children: [] } };
    byEl.set(el, info);
    if (parent) parent.node.children.push(info.node);
    out.push(info);
  }
  for (const el of Array.from(host.querySelectorAll("[data-part]"))) if (!byEl.has(el)) el.removeAttribute("data-part");
  return out;
}

export function readyLayers(poster: Element | null, scene: Scene): CodeNode[] {
  if (!poster) return [];
  return codeParts(poster, scene).filter((p) => p.parent === undefined).map((p) => p.node);
}

// rects: the boxes of the layers and of the code's parts, in drawing order
// (the document's, so a part comes within its layer): the page takes the
// last box under a point as the one on top.
export function rects(poster: Element, scene: Scene): Box[] {
  const origin = poster.getBoundingClientRect();
  const found: { el: Element; b: Box }[] = [];
  const ids = new Map<string, Layer>();
  const parentOf = new Map<string, string>();
  walkLayers(scene.layers, (l, p) => {
    if (typeof l.id === "string") {
      if (!ids.has(l.id)) ids.set(l.id, l);
      if (p && typeof p.id === "string") parentOf.set(l.id, p.id);
    }
  });
  const seen = new Set<string>();
  for (const el of Array.from(poster.querySelectorAll("[data-layer]"))) {
    const id = el.getAttribute("data-layer") ?? "";
    const l = ids.get(id);
    if (!l || seen.has(id) || l.type === POSTER_TYPE) continue;
    seen.add(id);
    const rot = isObj(l.frame) && typeof l.frame.rotate === "number" ? l.frame.rotate : 0;
    const b: Box = { id, kind: "layer", ...(rot ? unturnedBox(el, origin, poster) : relBox(el, origin)) };
    if (typeof l.name === "string" && l.name) b.name = l.name;
    if (rot) b.rotate = rot;
    const parent = parentOf.get(id);
    if (parent) b.parent = parent;
    const img = el.querySelector(":scope > img") as HTMLImageElement | null;
    if (img && img.naturalWidth) b.media = { w: img.naturalWidth, h: img.naturalHeight };
    if (el.querySelector("*") && Array.from(el.querySelectorAll("*")).some(hasOwnText)) b.text = true;
    found.push({ el, b });
  }
  const parts = codeParts(poster, scene);
  const withKids = new Set(parts.map((p) => p.parent));
  for (const p of parts) {
    if (ids.has(p.id)) continue;
    const b: Box = { id: p.id, kind: "part", ...relBox(p.el, origin) };
    b.name = p.node.name;
    if (p.parent) b.parent = p.parent;
    if (p.el.tagName === "IMG" && (p.el as HTMLImageElement).naturalWidth) {
      b.media = { w: (p.el as HTMLImageElement).naturalWidth, h: (p.el as HTMLImageElement).naturalHeight };
    }
    if (hasOwnText(p.el)) b.text = true;
    b.role = partRole(p.el, withKids.has(p.id));
    found.push({ el: p.el, b });
  }
  found.sort((a, c) => (a.el.compareDocumentPosition(c.el) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  return found.map((f) => f.b).filter((b) => [b.x, b.y, b.w, b.h].every(Number.isFinite));
}

// Accent toggle of a kit text: "*word*" marks an accented word. The
// selection grows to whole words; the answer carries the new text and the
// range of the toggled words in it.
export function accentEdit(text: string, start: number, end: number): { text: string; start: number; end: number } {
  if (end <= start) return { text, start, end };
  while (start > 0 && !/\s/.test(text[start - 1])) start--;
  while (end < text.length && !/\s/.test(text[end])) end++;
  const sel = text.slice(start, end);
  const m = /^\*(.*)\*$/s.exec(sel);
  const next = m ? m[1] : `*${sel.replace(/\*/g, "")}*`;
  return { text: text.slice(0, start) + next + text.slice(end), start, end: start + next.length };
}

export function toggleAccent(text: string, start: number, end: number): string {
  return accentEdit(text, start, end).text;
}
