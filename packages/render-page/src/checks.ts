// The page's own findings about a drawn poster, and its text lines.
import type { Canvas } from "@lumarel/scene";
import { layersOf, str } from "@lumarel/scene";

import type { Issue, TextLine } from "./globals";
import {
  alignHits,
  firstFamily,
  glyphCandidates,
  groupLines,
  isGenericFamily,
  isRemote,
  marginGap,
  msg,
  parseColor,
  seamCuts,
  type Rect,
} from "./messages";

export function layerOf(el: Element): string {
  const host = el.closest("[data-layer]");
  return host?.getAttribute("data-layer") || "?";
}

interface Word {
  text: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

interface Block {
  el: HTMLElement;
  text: string;
  words: Word[];
  box: Rect; // the words' union, or the element's box without words
}

function ownTextNodes(el: Element): Text[] {
  const out: Text[] = [];
  for (const n of Array.from(el.childNodes)) if (n.nodeType === 3) out.push(n as Text);
  return out;
}

function rel(r: DOMRect, o: DOMRect): Rect {
  return { left: r.left - o.left, top: r.top - o.top, right: r.right - o.left, bottom: r.bottom - o.top };
}

function wordsOf(el: Element, origin: DOMRect): Word[] {
  const words: Word[] = [];
  const range = document.createRange();
  for (const node of ownTextNodes(el)) {
    const s = node.data;
    for (const m of s.matchAll(/\S+/g)) {
      range.setStart(node, m.index!);
      range.setEnd(node, m.index! + m[0].length);
      const r = range.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      words.push({ text: m[0], ...rel(r, origin) });
    }
  }
  return words;
}

export function textBlocks(poster: HTMLElement): Block[] {
  const origin = poster.getBoundingClientRect();
  const out: Block[] = [];
  for (const el of Array.from(poster.querySelectorAll<HTMLElement>("*"))) {
    if (el.closest("svg")) continue;
    const nodes = ownTextNodes(el);
    if (!nodes.some((n) => n.data.trim() !== "")) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 && r.height <= 0) continue;
    const words = wordsOf(el, origin);
    const text = nodes.map((n) => n.data).join("").replace(/\s+/g, " ").trim();
    let box = rel(r, origin);
    if (words.length) {
      box = {
        left: Math.min(...words.map((w) => w.left)),
        top: Math.min(...words.map((w) => w.top)),
        right: Math.max(...words.map((w) => w.right)),
        bottom: Math.max(...words.map((w) => w.bottom)),
      };
    }
    out.push({ el, text, words, box });
  }
  return out;
}

export function textLines(poster: HTMLElement): TextLine[] {
  const out: TextLine[] = [];
  for (const b of textBlocks(poster)) {
    const cs = getComputedStyle(b.el);
    if (cs.visibility === "hidden" || parseFloat(cs.opacity) === 0) continue;
    const layer = layerOf(b.el);
    const color = parseColor(cs.color);
    const size = parseFloat(cs.fontSize) || 0;
    const weight = /^\d+$/.test(cs.fontWeight) ? Number(cs.fontWeight) : 400;
    for (const line of groupLines(b.words)) {
      const l = Math.min(...line.map((w) => w.left));
      const t = Math.min(...line.map((w) => w.top));
      const r = Math.max(...line.map((w) => w.right));
      const btm = Math.max(...line.map((w) => w.bottom));
      out.push({ layer, text: line.map((w) => w.text).join(" ").slice(0, 60), x: l, y: t, w: r - l, h: btm - t, color, size, weight });
    }
  }
  return out;
}

// A character no font has is drawn as the first font's missing-glyph box
// (or as nothing). To find one, draw it on a small canvas with the block's
// font and compare with a character no font ever has (U+FFFF, a
// noncharacter): same advance and same pixels means no glyph.
const PROBE = 40;
const NO_CHARACTER = "\uffff";

class GlyphProbe {
  private g: CanvasRenderingContext2D | null = null;
  private refs = new Map<string, { width: number; pixels: Uint8ClampedArray }>();
  private known = new Map<string, boolean>();

  private draw(font: string, ch: string): { width: number; pixels: Uint8ClampedArray } | null {
    if (!this.g) {
      const c = document.createElement("canvas");
      c.width = c.height = PROBE * 2;
      this.g = c.getContext("2d", { willReadFrequently: true });
      if (!this.g) return null;
    }
    const g = this.g;
    g.font = font;
    g.textBaseline = "top";
    g.clearRect(0, 0, PROBE * 2, PROBE * 2);
    g.fillText(ch, PROBE / 4, PROBE / 4);
    return { width: g.measureText(ch).width, pixels: g.getImageData(0, 0, PROBE * 2, PROBE * 2).data };
  }

  missing(font: string, ch: string): boolean {
    const key = font + "\u0000" + ch;
    const hit = this.known.get(key);
    if (hit !== undefined) return hit;
    let ref = this.refs.get(font);
    if (!ref) {
      const r = this.draw(font, NO_CHARACTER);
      if (!r) return false;
      this.refs.set(font, (ref = r));
    }
    let out = false;
    this.g!.font = font;
    if (Math.abs(this.g!.measureText(ch).width - ref.width) < 0.01) {
      const d = this.draw(font, ch);
      out = !!d && d.pixels.every((v, i) => v === ref!.pixels[i]);
    }
    this.known.set(key, out);
    return out;
  }
}

function loadedFamilies(): Set<string> {
  const out = new Set<string>();
  document.fonts.forEach((f) => {
    if (f.status === "loaded") out.add(f.family.replace(/^["']|["']$/g, "").toLowerCase());
  });
  return out;
}

// Where an image's pixels land inside its element box (object-fit and
// object-position applied), relative to the element's content box.
function imagePlacement(img: HTMLImageElement, bw: number, bh: number) {
  const cs = getComputedStyle(img);
  const nw = img.naturalWidth, nh = img.naturalHeight;
  let dw = bw, dh = bh;
  const contain = Math.min(bw / nw, bh / nh);
  switch (cs.objectFit) {
    case "contain":
      dw = nw * contain, dh = nh * contain;
      break;
    case "cover": {
      const s = Math.max(bw / nw, bh / nh);
      dw = nw * s, dh = nh * s;
      break;
    }
    case "none":
      dw = nw, dh = nh;
      break;
    case "scale-down": {
      const s = Math.min(1, contain);
      dw = nw * s, dh = nh * s;
      break;
    }
  }
  const [px, py] = cs.objectPosition.split(/\s+/);
  const off = (v: string | undefined, free: number) => {
    if (!v) return free / 2;
    if (v.endsWith("%")) return (free * parseFloat(v)) / 100;
    return parseFloat(v) || 0;
  };
  return { dx: off(px, bw - dw), dy: off(py, bh - dh), dw, dh };
}

// coveredShare is the share of the word's box that the image's opaque
// pixels cover; null when the pixels cannot be read (another origin).
function coveredShare(img: HTMLImageElement, ir: Rect, w: Rect): number | null {
  const ww = Math.max(1, Math.ceil(w.right - w.left));
  const wh = Math.max(1, Math.ceil(w.bottom - w.top));
  const c = document.createElement("canvas");
  c.width = ww;
  c.height = wh;
  const g = c.getContext("2d", { willReadFrequently: true });
  if (!g) return null;
  const bw = ir.right - ir.left, bh = ir.bottom - ir.top;
  const p = imagePlacement(img, bw, bh);
  g.beginPath();
  g.rect(ir.left - w.left, ir.top - w.top, bw, bh);
  g.clip();
  try {
    g.drawImage(img, ir.left - w.left + p.dx, ir.top - w.top + p.dy, p.dw, p.dh);
    const data = g.getImageData(0, 0, ww, wh).data;
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] >= 128) n++;
    return n / (ww * wh);
  } catch {
    return null;
  }
}

const intersects = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

async function refusal(src: string): Promise<string | null> {
  try {
    const res = await fetch(src);
    if (res.ok) return null;
    return await res.text();
  } catch {
    return null;
  }
}

const alphaOf = (css: string) => parseColor(css)[3];

// paintsCanvas tells whether the layer element, or an element inside it,
// spans the whole canvas with mostly opaque paint.
function paintsCanvas(el: Element, origin: DOMRect, W: number, H: number): boolean {
  for (const e of [el, ...Array.from(el.querySelectorAll("*"))]) {
    if (e.closest("svg") && e.tagName.toLowerCase() !== "svg") continue;
    const r = rel(e.getBoundingClientRect(), origin);
    if (r.left > 1 || r.top > 1 || r.right < W - 1 || r.bottom < H - 1) continue;
    const cs = getComputedStyle(e);
    if (cs.visibility === "hidden") continue;
    let opacity = 1;
    for (let a: Element | null = e; a; a = a === el ? null : a.parentElement) opacity *= parseFloat(getComputedStyle(a).opacity) || 0;
    if (opacity < 0.5) continue;
    const img = e as HTMLImageElement;
    const media = e.tagName === "IMG" ? img.complete && img.naturalWidth > 0 : e.tagName === "CANVAS" || e.tagName === "VIDEO";
    if (media || alphaOf(cs.backgroundColor) >= 0.5) return true;
  }
  return false;
}

// The scene's layers stack over the code poster that comes before them, so
// a full-canvas one (the starter ground, as a rule) hides the poster.
function posterCovers(poster: HTMLElement, layers: unknown, origin: DOMRect, W: number, H: number): Issue[] {
  const list = layersOf(layers);
  const at = list.findIndex((l) => l.type === "code:poster.tsx" && !l.hidden);
  if (at < 0) return [];
  const byId = (id: string) => poster.querySelector(`[data-layer="${CSS.escape(id)}"]`);
  const code = byId(str(list[at].id));
  if (!code) return [];
  const out: Issue[] = [];
  for (const l of list.slice(at + 1)) {
    const id = str(l.id);
    const el = id ? byId(id) : null;
    if (!el || !(code.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) || code.contains(el)) continue;
    if (paintsCanvas(el, origin, W, H)) out.push({ layer: id, kind: "covered", message: msg.posterCovered(id, str(l.name)) });
  }
  return out;
}

// Web addresses of the @font-face rules in the page's style sheets, with
// the layer of the style element that holds each.
function fontAddresses(): { layer: string; src: string }[] {
  const out: { layer: string; src: string }[] = [];
  for (const sheet of Array.from(document.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    const owner = sheet.ownerNode instanceof Element ? layerOf(sheet.ownerNode) : "?";
    for (const rule of Array.from(rules)) {
      if (!(rule instanceof CSSFontFaceRule)) continue;
      for (const m of rule.style.getPropertyValue("src").matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)) out.push({ layer: owner, src: m[1] });
    }
  }
  return out;
}

export async function runChecks(poster: HTMLElement, canvas: Canvas, broken: Issue[]): Promise<Issue[]> {
  const W = canvas.w * canvas.frames;
  const H = canvas.h;
  const origin = poster.getBoundingClientRect();
  const out: Issue[] = [...broken, ...posterCovers(poster, window.__lumarelScene?.layers, origin, W, H)];
  const files = window.__lumarelFiles ?? "";
  const blocks = textBlocks(poster);
  const families = loadedFamilies();
  const probe = new GlyphProbe();

  for (const b of blocks) {
    const layer = layerOf(b.el);
    const cs = getComputedStyle(b.el);
    const push = (kind: string, message: string) => out.push({ layer, kind, message });
    const clips = cs.overflowX !== "visible" || cs.overflowY !== "visible" || cs.textOverflow === "ellipsis";
    if (clips && (b.el.scrollWidth > b.el.clientWidth + 1 || b.el.scrollHeight > b.el.clientHeight + 1)) {
      push("overflow", msg.overflow(b.text));
    }
    const lines = groupLines(b.words);
    if (lines.length > 1 && lines[lines.length - 1].length === 1 && b.words.length > 3) {
      push("widow", msg.widow(lines[lines.length - 1][0].text, b.text));
    }
    const r = b.box;
    if (r.left < -1 || r.top < -1 || r.right > W + 1 || r.bottom > H + 1) push("off-canvas", msg.offCanvasText(b.text));
    for (const k of seamCuts(r, canvas.w, canvas.frames)) push("seam", msg.seam(k, b.text));
    if (canvas.format === "story" && (r.top < 220 || r.bottom > H - 340)) push("safe-area", msg.safeArea(b.text));
    const fam = firstFamily(cs.fontFamily);
    if (fam && !isGenericFamily(fam) && !families.has(fam.toLowerCase())) push("font", msg.font(fam));
    const font = `${cs.fontStyle} ${cs.fontWeight} ${PROBE}px ${cs.fontFamily}`;
    const own = ownTextNodes(b.el).map((n) => n.data).join("");
    const missing = glyphCandidates(own).filter((ch) => probe.missing(font, ch));
    if (missing.length) push("font", msg.noGlyph(missing, b.text));
  }

  const images = Array.from(poster.querySelectorAll("img"));
  for (const img of images) {
    const layer = layerOf(img);
    const src = img.getAttribute("src") ?? "";
    if (!img.complete || img.naturalWidth === 0) {
      let message = msg.image(src);
      if (isRemote(src, location.href, files)) message = msg.remoteImage(src);
      else if (/[?&]fx=/.test(src)) {
        const body = await refusal(img.src);
        if (body !== null) message = msg.refused(body);
      }
      out.push({ layer, kind: "image", message });
      continue;
    }
    const shown = img.getBoundingClientRect().width;
    if (img.naturalWidth < 2 * 0.9 * shown) out.push({ layer, kind: "low-res", message: msg.lowRes(img.naturalWidth, shown) });
  }
  for (const f of fontAddresses()) {
    if (isRemote(f.src, location.href, files)) out.push({ layer: f.layer, kind: "font", message: msg.remoteFont(f.src) });
  }

  for (const el of Array.from(poster.querySelectorAll("[data-layer]"))) {
    const r = rel(el.getBoundingClientRect(), origin);
    if (r.right <= 0 || r.bottom <= 0 || r.left >= W || r.top >= H) {
      out.push({ layer: layerOf(el), kind: "off-canvas", message: msg.offCanvasLayer() });
    }
  }

  const loaded = images.filter((i) => i.complete && i.naturalWidth > 0);
  const unreadable = new Set<HTMLImageElement>();
  for (const b of blocks) {
    const after = loaded.filter((i) => b.el.compareDocumentPosition(i) & Node.DOCUMENT_POSITION_FOLLOWING && !b.el.contains(i));
    if (!after.length) continue;
    for (const w of b.words) {
      for (const img of after) {
        if (unreadable.has(img)) continue;
        const ir = rel(img.getBoundingClientRect(), origin);
        if (!intersects(ir, w)) continue;
        const share = coveredShare(img, ir, w);
        if (share === null) {
          unreadable.add(img);
          continue;
        }
        if (share > 0.3) {
          out.push({ layer: layerOf(b.el), kind: "covered", message: msg.covered(w.text, share, layerOf(img)) });
          break;
        }
      }
    }
  }

  const edges = Array.from(poster.querySelectorAll("[data-layer]"))
    .map((el) => ({ id: el.getAttribute("data-layer") || "?", ...rel(el.getBoundingClientRect(), origin) }))
    .filter((r) => {
      const w = r.right - r.left;
      return w >= 4 && w < 0.9 * canvas.w && r.left >= 0 && r.right <= W;
    });
  for (const h of alignHits(edges)) {
    out.push({ layer: h.layer, kind: "align", message: msg.align(h.edge, h.dist, h.other, h.a, h.b) });
  }

  for (const b of blocks) {
    if (b.box.right - b.box.left < 1) continue;
    const gap = marginGap(b.box, canvas.w, canvas.frames);
    if (gap !== undefined) out.push({ layer: layerOf(b.el), kind: "margin", message: msg.margin(gap, b.text, 0.05 * canvas.w) });
  }
  return out;
}
