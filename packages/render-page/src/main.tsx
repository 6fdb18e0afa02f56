// The render page's entry: reads the design from the page globals, draws it,
// checks it and reports back through the globals (and, inside a frame of
// the design page, through window messages). The same script draws for
// export in the headless browser and for the design page's live frames.
// esbuild builds it at build time with the options in
// src/render/page_flags.txt, and the program serves it compiled in (as
// "render.js", beside the 3D module "scene3d-draw.js"), never from a project.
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
import { brandSlots, fontFaceRules, preloadAppFaces, registerAppFonts, registerBrandFonts, registerFonts } from "./fonts";
import { inFrame, keepPoster, post, readyLayers, rects, withPreviews } from "./frame";
import { errorMessage, type Issue } from "./globals";
import { load3D } from "../../kit/src/scene3d";
import { settled } from "./kitlink";
import { loadCodeLayers, publishShared, type Component } from "./loader";
import { applyParts, undoParts } from "./parts";
import { withinReadBack } from "./readback";
import { startTyping, type Typing } from "./typing";

const mark = (name: string) => performance.mark(`lumarel:${name}`);
const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

// Each wait marks the page's timeline when it ends: the engine counts its
// ready time-out from the last mark, so a slow step is not taken for a
// stalled page.
async function settle(): Promise<void> {
  // Kit layers that draw in the background (a 3D scene) finish first.
  await settled();
  mark("settle:kit");
  try {
    await document.fonts.ready;
  } catch {
    // fonts that fail still leave the page drawable
  }
  mark("settle:fonts");
  // An SVG <image> (a phone's screen, a photo in a shape) is neither in
  // document.images nor can it be decoded: the same address loaded as an
  // <img> shares its file, and the frames below paint it once decoded.
  const svg = Array.from(document.querySelectorAll("image"), (e) => (e as SVGImageElement).href.baseVal)
    .filter((src) => src !== "")
    .map((src) => {
      const img = new Image();
      img.src = new URL(src, document.baseURI).href;
      return img;
    });
  await Promise.all([...Array.from(document.images), ...svg].map((img) => img.decode().catch(() => {})));
  mark("settle:images");
  await nextFrame();
  await nextFrame();
}

// A design with a 3D layer fetches and compiles the 3D module while the
// rest of it loads, and sets up its GL context before the poster's first
// paint: after it, creating the context waits for the GPU process to
// raster the whole poster.
async function preload3D(scene: Scene): Promise<void> {
  if (!scene.layers.some((l) => isObj(l) && l.type === "kit:Scene3D")) return;
  try {
    (await load3D()).warm();
  } catch {
    // the layer reports its own failure when it draws
  }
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
    previewing: new Set(s.previews.filter((e) => isObj(e.props) && "fx" in e.props).map((e) => e.id)),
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

// Only code layers reach the vector module, through the kit's text
// helpers. A page that has to set it up on the render's path does so
// first only when a layer names one of them; otherwise it draws at once,
// and a layer that reached a helper all the same has the poster drawn
// again once the module is there (catchUp).
const VECTOR_HELPERS = /\b(?:textToPath|textOnPath|hasFont|registerFont|vectorReady)\b/;
let missed = false;
let late: Promise<boolean> | null = null;

async function prepare(withVector: boolean): Promise<Prepared> {
  mark("start");
  preloadAppFaces();
  let vector: Vector | null = null;
  if (withVector) {
    vector = await startVector();
    mark("vector");
    Kit.setVector(vector);
    if (vector) await registerAppFonts((name, ttf) => vector!.registerFont(name, ttf));
  } else {
    Kit.setVector(null, () => {
      missed = true;
    });
  }
  publishShared({ react: React, "react/jsx-runtime": JSXRuntime, "react-dom": ReactDOM, "@lumarel/kit": Kit });
  mark("prepared");
  return { vector };
}

function readScene(): Scene {
  const scene = window.__lumarelScene;
  if (!isObj(scene) || !Array.isArray((scene as Scene).layers)) throw new Error("window.__lumarelScene is missing");
  return scene as Scene;
}

// catchUp: when a kit helper missed the vector module in what was drawn,
// sets it up (once) and draws the poster anew, remounted so that no layer
// keeps what it made without it. True when it drew.
async function catchUp(s: State): Promise<boolean> {
  if (!missed) return false;
  missed = false;
  late ??= (async () => {
    const v = await startVector();
    if (v) await registerFonts((name, ttf) => v.registerFont(name, ttf), brandSlots(s.brand), s.files);
    Kit.setVector(v);
    return v !== null;
  })();
  if (!(await late)) return false;
  undoParts();
  s.root.unmount();
  s.root = createRoot(s.host);
  draw(s);
  return true;
}

async function run(prep: Prepared | null): Promise<State> {
  const scene = readScene();
  mark("design");
  const gl = preload3D(scene);
  const layers = isObj(window.__lumarelLayers) ? (window.__lumarelLayers as Record<string, string>) : {};
  prep ??= await prepare(Object.values(layers).some((t) => typeof t === "string" && VECTOR_HELPERS.test(t)));
  const { vector } = prep;

  const brand = isObj(window.__lumarelBrand) ? window.__lumarelBrand : null;
  const files = typeof window.__lumarelFiles === "string" ? window.__lumarelFiles : "";
  const slots = brandSlots(brand);
  if (vector) await registerBrandFonts((name, ttf) => vector.registerFont(name, ttf), slots, files);
  mark("fonts");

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
  await gl;
  draw(state);
  mark("draw");
  await settle();
  if (await catchUp(state)) {
    mark("vector");
    await settle();
  }
  mark("settle");

  const poster = host.firstElementChild as HTMLElement | null;
  if (poster) {
    const found = await runChecks(poster, canvasOf(state.scene), [...state.broken.values()]);
    const kept = withinReadBack(found, textLines(poster));
    window.__lumarelChecks = kept.checks;
    window.__lumarelText = kept.lines;
  }
  mark("checks");
  window.__lumarelReady = true;
  return state;
}

// ---- inside a frame of the design page ----

// follow keeps the frame in step with the design page: scene, preview and
// typing messages from the parent (and from nothing else), and the boxes
// posted again whenever the layout changed, at most once per display frame.
function follow(s: State): void {
  let drawDue = false;
  let rectsDue = false;
  let scheduled = false;
  let last = "";
  let typing: Typing | null = null;

  const sendRects = () => {
    const poster = s.host.firstElementChild;
    if (!poster) return;
    const boxes = rects(poster, withPreviews(s.scene, s.previews));
    const text = JSON.stringify(boxes);
    if (text === last) return;
    last = text;
    post({ type: "lumarel:rects", boxes });
  };
  const tick = () => {
    scheduled = false;
    if (drawDue) {
      drawDue = false;
      draw(s);
      void catchUp(s).then((drew) => drew && schedule(false));
      typing?.hide();
      rectsDue = true;
    }
    if (rectsDue) {
      rectsDue = false;
      sendRects();
    }
    // What drawing and measuring changed themselves is no layout change.
    mutations.takeRecords();
  };
  const schedule = (redraw: boolean) => {
    if (redraw) drawDue = true;
    else rectsDue = true;
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(tick);
  };

  window.addEventListener("message", (ev) => {
    if (ev.source !== window.parent) return;
    const m = parsePageMessage(ev.data);
    if (!m) return;
    if (m.type === "lumarel:scene") {
      s.scene = keepPoster(m.scene as unknown as Scene, s.scene);
      s.previews = [];
      schedule(true);
    } else if (m.type === "lumarel:preview") {
      s.previews = m.edits;
      schedule(true);
    } else if (m.type === "lumarel:type") {
      typing?.end();
      typing = startTyping(s.scene, s.host, m.id, (d) => {
        typing = null;
        post({ type: "lumarel:text", id: d.id, text: d.text, done: true, changed: d.changed });
      });
    }
  });

  const mutations = new MutationObserver(() => schedule(false));
  mutations.observe(s.host, { subtree: true, childList: true, attributes: true, characterData: true });
  const sizes = new ResizeObserver(() => schedule(false));
  sizes.observe(s.host);
  if (s.host.firstElementChild) sizes.observe(s.host.firstElementChild);
  // Pictures and fonts that arrive late move things without a mutation.
  s.host.addEventListener("load", () => schedule(false), true);
  document.fonts?.addEventListener?.("loadingdone", () => schedule(false));
  sendRects();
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
  prepare(true).then(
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
