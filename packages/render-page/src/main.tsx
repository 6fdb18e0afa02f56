// The render page's entry: reads the design from the page globals, draws it,
// checks it and reports back through the globals (and, inside a frame of
// the design page, through window messages).
import * as React from "react";
import * as ReactDOM from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import * as JSXRuntime from "react/jsx-runtime";

import * as Kit from "@lumarel/kit";
import { canvasOf, isObj, parsePageMessage, type PreviewEdit, type Scene } from "@lumarel/scene";
import type { BrandColors } from "@lumarel/tokens";
import { startVector, type Vector } from "@lumarel/vector";

import { runChecks, textLines } from "./checks";
import { brandColors, Poster, type DrawCtx } from "./draw";
import { brandSlots, fontFaceRules, preloadAppFaces, registerAppFonts, registerBrandFonts } from "./fonts";
import { findLayer, inFrame, keepPoster, post, readyLayers, rects, toggleAccent, withPreviews } from "./frame";
import { errorMessage, type Issue } from "./globals";
import { settled } from "./kitlink";
import { loadCodeLayers, publishShared, type Component } from "./loader";
import { applyParts, undoParts } from "./parts";

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

async function settle(): Promise<void> {
  // Kit layers that draw in the background (a 3D scene) finish first.
  await settled();
  try {
    await document.fonts.ready;
  } catch {
    // fonts that fail still leave the page drawable
  }
  await Promise.all(Array.from(document.images).map((img) => img.decode().catch(() => {})));
  await nextFrame();
  await nextFrame();
}

interface State {
  scene: Scene;
  previews: PreviewEdit[];
  root: Root;
  host: HTMLElement;
  brand: unknown;
  colors: BrandColors;
  files: string;
  codes: Map<string, Component>;
  broken: Map<string, Issue>;
}

function draw(s: State): void {
  const scene = withPreviews(s.scene, s.previews);
  const canvas = canvasOf(scene);
  const ctx: DrawCtx = {
    files: s.files,
    colors: s.colors,
    theme: Kit.themeOf(isObj(scene.theme) ? scene.theme : undefined, s.brand),
    canvas,
    codes: s.codes,
    broken: s.broken,
    framed: inFrame(),
  };
  undoParts();
  ReactDOM.flushSync(() => {
    s.root.render(
      <Poster
        layers={scene.layers}
        ctx={ctx}
        opacity={typeof scene.opacity === "number" ? scene.opacity : undefined}
        blur={typeof scene.blur === "number" ? scene.blur : undefined}
      />,
    );
  });
  if (s.host.firstElementChild) applyParts(s.host.firstElementChild, scene.parts, s.colors);
}

// The design-independent part of the page's work: the vector module, the
// app fonts and the shared modules for code layers. A tab that the engine
// opens ahead of a design does this while it waits.
interface Prepared {
  vector: Vector | null;
}

const mark = (name: string) => performance.mark(`lumarel:${name}`);

async function prepare(): Promise<Prepared> {
  mark("start");
  preloadAppFaces();
  const vector = await startVector();
  mark("vector");
  Kit.setVector(vector);
  if (vector) await registerAppFonts((name, ttf) => vector.registerFont(name, ttf));
  publishShared({ react: React, "react/jsx-runtime": JSXRuntime, "react-dom": ReactDOM, "@lumarel/kit": Kit });
  mark("prepared");
  return { vector };
}

function readScene(): Scene {
  const scene = window.__lumarelScene;
  if (!isObj(scene) || !Array.isArray((scene as Scene).layers)) throw new Error("window.__lumarelScene is missing");
  return scene as Scene;
}

async function run(prep: Prepared | null): Promise<State> {
  const scene = readScene();
  mark("design");
  prep ??= await prepare();
  const { vector } = prep;

  const brand = isObj(window.__lumarelBrand) ? window.__lumarelBrand : null;
  const files = typeof window.__lumarelFiles === "string" ? window.__lumarelFiles : "";
  const slots = brandSlots(brand);
  if (vector) await registerBrandFonts((name, ttf) => vector.registerFont(name, ttf), slots, files);
  mark("fonts");

  const layers = isObj(window.__lumarelLayers) ? (window.__lumarelLayers as Record<string, string>) : {};
  const codes = await loadCodeLayers(layers);
  mark("layers");

  const rules = fontFaceRules(slots, files);
  if (rules) {
    const style = document.createElement("style");
    style.textContent = rules;
    document.head.appendChild(style);
  }

  const host = document.getElementById("root");
  if (!host) throw new Error("#root is missing");
  const state: State = {
    scene,
    previews: [],
    root: createRoot(host),
    host,
    brand,
    colors: brandColors(brand),
    files,
    codes,
    broken: new Map(),
  };
  draw(state);
  mark("draw");
  await settle();
  mark("settle");

  const poster = host.firstElementChild as HTMLElement | null;
  if (poster) {
    window.__lumarelChecks = await runChecks(poster, canvasOf(state.scene), [...state.broken.values()]);
    window.__lumarelText = textLines(poster);
  }
  mark("checks");
  window.__lumarelReady = true;
  return state;
}

// ---- inside a frame of the design page ----

function follow(s: State): void {
  let queued = false;
  const sendRects = () => {
    const poster = s.host.firstElementChild;
    if (poster) post({ type: "lumarel:rects", boxes: rects(poster, withPreviews(s.scene, s.previews)) });
  };
  const redraw = () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      draw(s);
      sendRects();
    });
  };
  let editing: (() => void) | null = null;

  window.addEventListener("message", (ev) => {
    if (ev.source !== window.parent) return;
    const m = parsePageMessage(ev.data);
    if (!m) return;
    if (m.type === "lumarel:scene") {
      s.scene = keepPoster(m.scene as unknown as Scene, s.scene);
      s.previews = [];
      redraw();
    } else if (m.type === "lumarel:preview") {
      s.previews = m.edits;
      redraw();
    } else if (m.type === "lumarel:type") {
      editing?.();
      editing = startTyping(s, m.id);
    }
  });

  let lastSize = "";
  new ResizeObserver(() => {
    const p = s.host.firstElementChild?.getBoundingClientRect();
    const size = p ? `${p.width}x${p.height}` : "";
    if (size !== lastSize) {
      lastSize = size;
      sendRects();
    }
  }).observe(s.host);
  sendRects();
}

function textElement(s: State, id: string): HTMLElement | null {
  const esc = CSS.escape(id);
  const el = s.host.querySelector<HTMLElement>(`[data-layer="${esc}"], [data-part="${esc}"]`);
  if (!el) return null;
  const all = [el, ...Array.from(el.querySelectorAll<HTMLElement>("*"))];
  return all.find((e) => !e.closest("svg") && Array.from(e.childNodes).some((n) => n.nodeType === 3 && (n as Text).data.trim())) ?? el;
}

// startTyping opens a plain-text editor in place; it ends with Escape,
// Control or Command with Enter, or when the element loses focus.
function startTyping(s: State, id: string): (() => void) | null {
  const el = textElement(s, id);
  if (!el) return null;
  const layer = findLayer(s.scene.layers, id);
  const kitText = layer && typeof layer.type === "string" && layer.type.startsWith("kit:") && isObj(layer.props) && typeof layer.props.text === "string";
  const original = kitText ? String((layer!.props as any).text) : el.innerText;
  if (kitText) el.textContent = original;
  el.contentEditable = "plaintext-only";
  el.focus();
  const sel = window.getSelection();
  const range = document.createRange();
  range.selectNodeContents(el);
  sel?.removeAllRanges();
  sel?.addRange(range);

  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    el.removeEventListener("keydown", onKey);
    el.removeEventListener("blur", end);
    el.contentEditable = "false";
    const text = el.innerText;
    post({ type: "lumarel:text", id, text, done: true, changed: text !== original });
  };
  const onKey = (e: KeyboardEvent) => {
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === "Escape" || (mod && e.key === "Enter")) {
      e.preventDefault();
      end();
    } else if (mod && (e.key === "e" || e.key === "E") && kitText) {
      e.preventDefault();
      const r = window.getSelection()?.getRangeAt(0);
      if (!r) return;
      const pre = document.createRange();
      pre.selectNodeContents(el);
      pre.setEnd(r.startContainer, r.startOffset);
      const start = pre.toString().length;
      const text = el.innerText;
      el.textContent = toggleAccent(text, start, start + r.toString().length);
    }
  };
  el.addEventListener("keydown", onKey);
  el.addEventListener("blur", end);
  return end;
}

function start(prep: Prepared | null): void {
  run(prep).then(
    (s) => {
      if (!inFrame()) return;
      const poster = s.host.firstElementChild;
      post({ type: "lumarel:ready", layers: readyLayers(poster, s.scene) });
      follow(s);
    },
    (e) => {
      window.__lumarelError = errorMessage(e) || "render page failed";
      post({ type: "lumarel:ready", layers: [] });
    },
  );
}

if (window.__lumarelPrepare === true && window.__lumarelScene === undefined) {
  prepare().then(
    (prep) => {
      let used = false;
      window.__lumarelDraw = () => {
        // One design per tab: a tab never carries one project's code into
        // another's drawing.
        if (used) return;
        used = true;
        start(prep);
      };
      window.__lumarelPrepared = true;
    },
    (e) => {
      window.__lumarelError = errorMessage(e) || "render page failed";
    },
  );
} else {
  start(null);
}
