// Hand-edit patches of parts of the drawing, keyed by data-layer id. Every
// change made here is recorded so that the next drawing starts from the
// element as the code drew it.
import { resolveColor, type BrandColors } from "@lumarel/tokens";

import { shadowFilter } from "./draw";
import { replaceFx } from "./kitlink";
import { resolveRecipe } from "./props";
import { sanitize } from "./sanitize";

interface Saved {
  el: Element;
  style: string | null;
  children?: Node[];
  img?: { el: HTMLImageElement; src: string | null };
}

let saved: Saved[] = [];

// undoParts restores every element that the last applyParts touched.
export function undoParts(): void {
  for (const s of saved.reverse()) {
    if (s.img) {
      if (s.img.src === null) s.img.el.removeAttribute("src");
      else s.img.el.setAttribute("src", s.img.src);
    }
    if (s.children) s.el.replaceChildren(...s.children);
    if (s.style === null) s.el.removeAttribute("style");
    else s.el.setAttribute("style", s.style);
  }
  saved = [];
}

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

function selectorFor(id: string): string {
  const esc = typeof CSS !== "undefined" && CSS.escape ? CSS.escape(id) : id.replace(/["\\]/g, "\\$&");
  return `[data-layer="${esc}"]`;
}

export function applyParts(root: Element, parts: unknown, colors: BrandColors): void {
  if (!parts || typeof parts !== "object" || Array.isArray(parts)) return;
  for (const [id, patch] of Object.entries(parts as Record<string, unknown>)) {
    if (!patch || typeof patch !== "object" || Array.isArray(patch)) continue;
    for (const el of Array.from(root.querySelectorAll(selectorFor(id)))) applyPatch(el, patch as Record<string, unknown>, colors);
  }
}

export function applyPatch(el: Element, p: Record<string, unknown>, colors: BrandColors): void {
  const rec: Saved = { el, style: el.getAttribute("style") };
  saved.push(rec);
  const st = (el as HTMLElement).style;
  if (!st) return;
  const isSvg = typeof SVGElement !== "undefined" && el instanceof SVGElement;

  if (typeof p.text === "string") {
    rec.children = Array.from(el.childNodes);
    el.innerHTML = sanitize(p.text, el.ownerDocument);
  }
  if ("fx" in p) {
    const img = el.tagName === "IMG" ? (el as HTMLImageElement) : el.querySelector<HTMLImageElement>(":scope > img");
    if (img) {
      const src = img.getAttribute("src");
      rec.img = { el: img, src };
      const steps = Array.isArray(p.fx) ? (resolveRecipe(p.fx, colors) as unknown[]) : null;
      img.setAttribute("src", replaceFx(src ?? "", steps));
    }
  }
  const dx = num(p.dx), dy = num(p.dy), rot = num(p.rotate);
  if (dx !== undefined || dy !== undefined) st.translate = `${dx ?? 0}px ${dy ?? 0}px`;
  if (rot !== undefined) st.rotate = `${rot}deg`;
  const fx = p.flipX === true ? -1 : 1, fy = p.flipY === true ? -1 : 1;
  if (fx !== 1 || fy !== 1) st.scale = `${fx} ${fy}`;
  if (isSvg && (dx !== undefined || dy !== undefined || rot !== undefined || fx !== 1 || fy !== 1)) {
    st.transformBox = "fill-box";
    st.transformOrigin = "center";
  }
  const w = num(p.w), h = num(p.h);
  if (w !== undefined) st.width = `${w}px`;
  if (h !== undefined) st.height = `${h}px`;
  if (w !== undefined || h !== undefined) st.boxSizing = "border-box";
  if (p.hidden === true) st.visibility = "hidden";
  if (typeof p.color === "string") st.color = resolveColor(p.color, colors);
  if (typeof p.bg === "string") st.background = resolveColor(p.bg, colors);
  if (typeof p.font === "string" && p.font) st.fontFamily = `${p.font}, ui-sans-serif, system-ui, sans-serif`;
  const size = num(p.size);
  if (size !== undefined) st.fontSize = `${size}px`;
  if (typeof p.weight === "number" || typeof p.weight === "string") st.fontWeight = String(p.weight);
  if (typeof p.align === "string") st.textAlign = p.align;
  const op = num(p.opacity);
  if (op !== undefined) st.opacity = String(op);
  const filters: string[] = [];
  const sh = shadowFilter(p.shadow, colors);
  if (sh) filters.push(sh);
  const blur = num(p.blur);
  if (blur) filters.push(`blur(${blur}px)`);
  if (filters.length) st.filter = filters.join(" ");
  const z = num(p.z);
  if (z !== undefined) {
    if (getComputedStyle(el).position === "static") st.position = "relative";
    st.zIndex = String(Math.round(z));
  }
}
