// The scene renderer: one element per layer, carrying its id in
// "data-layer", styled from the layer's generic fields. The render page
// draws designs with it, and SceneView draws a scene for the design page.
import { Component as ReactComponent, useMemo, type CSSProperties, type ReactNode } from "react";

import { canvasOf, isObj, type Canvas, type Layer, type Obj, type Scene } from "@lumarel/scene";
import { resolveColor, type BrandColors } from "@lumarel/tokens";

import { filesBase, treatable as treatableAddress, url, withFx } from "./files";
import { KeptImage } from "./image";
import { resolveProps, resolveRecipe } from "./props";
import { REGISTRY } from "./registry";
import { clipPath } from "./shapes";
import { themeOf, type T } from "./theme";
import { withAlpha } from "./color";

export type Component = (props: any) => ReactNode;

export interface Issue {
  layer: string;
  kind: string;
  message: string;
}

export interface DrawCtx {
  files: string;
  colors: BrandColors;
  theme: T;
  canvas: Canvas;
  codes: Map<string, Component>;
  broken: Map<string, Issue>;
  framed: boolean;
  // Layers whose recipe a frame is previewing: they get only the quick
  // picture, so a drag leaves no full-size renders behind it.
  previewing?: ReadonlySet<string>;
}

export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  try {
    return String(e);
  } catch {
    return "unknown error";
  }
}

const numOr = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

export function Placeholder({ label }: { label: string }) {
  // Drawn as SVG so that its label is not taken for poster text by the checks.
  return (
    <svg width="100%" height="100%" style={{ display: "block", overflow: "visible" }} data-placeholder="">
      <rect x="1" y="1" width="calc(100% - 2px)" height="calc(100% - 2px)" fill="none" stroke="#8a8a8a" strokeWidth="2" strokeDasharray="8 6" />
      <text x="50%" y="50%" textAnchor="middle" dominantBaseline="middle" fill="#8a8a8a" fontFamily="monospace" fontSize="16">
        {label}
      </text>
    </svg>
  );
}

interface GuardProps {
  layer: Layer;
  ctx: DrawCtx;
  children: ReactNode;
}

class Guard extends ReactComponent<GuardProps, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    const type = String(this.props.layer.type ?? "");
    const id = String(this.props.layer.id ?? "?");
    this.props.ctx.broken.set(id, {
      layer: id || "?",
      kind: "broken",
      message: `${type} failed to draw (${errorMessage(error)}); fix its props or code`,
    });
  }
  render() {
    if (this.state.failed) return <Placeholder label={`${this.props.layer.type ?? ""} failed`} />;
    return this.props.children;
  }
}

export function shadowFilter(sh: unknown, colors: BrandColors): string | undefined {
  if (!isObj(sh)) return undefined;
  const x = numOr(sh.x) ?? 0;
  const y = numOr(sh.y) ?? 12;
  const blur = numOr(sh.blur) ?? 24;
  const opacity = numOr(sh.opacity) ?? 0.3;
  const color = resolveColor(typeof sh.color === "string" && sh.color ? sh.color : "#000000", colors);
  return `drop-shadow(${x}px ${y}px ${blur}px ${withAlpha(color, opacity)})`;
}

const ALIGN: Record<string, string> = { start: "flex-start", center: "center", end: "flex-end" };

// boxStyle is a layer element's style from its generic fields.
export function boxStyle(layer: Layer, ctx: DrawCtx, inFlow: boolean): CSSProperties {
  const fr = isObj(layer.frame) ? (layer.frame as Obj) : {};
  const st: CSSProperties = {};
  const w = numOr(fr.w);
  const h = numOr(fr.h);
  if (inFlow) {
    st.position = "relative";
    if (w !== undefined) st.width = w;
    if (h !== undefined) st.height = h;
    st.flexShrink = 0;
  } else if ("x" in fr || "y" in fr || "w" in fr) {
    st.position = "absolute";
    st.left = numOr(fr.x) ?? 0;
    st.top = numOr(fr.y) ?? 0;
    if (w !== undefined) st.width = w;
    if (h !== undefined) st.height = h;
  } else {
    st.position = "absolute";
    st.left = 0;
    st.top = 0;
    st.width = "100%";
    st.height = "100%";
  }
  const rot = numOr(fr.rotate);
  const sx = fr.flipX === true ? -1 : 1;
  const sy = fr.flipY === true ? -1 : 1;
  const tf: string[] = [];
  if (rot) tf.push(`rotate(${rot}deg)`);
  if (sx !== 1 || sy !== 1) tf.push(`scale(${sx}, ${sy})`);
  if (tf.length) st.transform = tf.join(" ");
  const filters: string[] = [];
  const sh = shadowFilter(layer.shadow, ctx.colors);
  if (sh) filters.push(sh);
  const blur = numOr(layer.blur);
  if (blur) filters.push(`blur(${blur}px)`);
  if (filters.length) st.filter = filters.join(" ");
  const op = numOr(layer.opacity);
  if (op !== undefined) st.opacity = op;
  if (typeof layer.blend === "string" && layer.blend) st.mixBlendMode = layer.blend as CSSProperties["mixBlendMode"];
  if (layer.clip !== undefined) {
    const cp = clipPath(layer.clip, w ?? ctx.canvas.w, h ?? ctx.canvas.h);
    if (cp) st.clipPath = cp;
  }
  if (layer.type === "group") {
    const props = isObj(layer.props) ? layer.props : {};
    const lay = props.layout;
    if (isObj(lay)) {
      st.display = "flex";
      st.flexDirection = lay.dir === "row" ? "row" : "column";
      st.gap = numOr(lay.gap) ?? 0;
      st.padding = numOr(lay.pad) ?? 0;
      st.alignItems = ALIGN[String(lay.align)] ?? "flex-start";
      st.boxSizing = "border-box";
    }
  }
  return st;
}

// imageAddress is an image layer's address with its treatment recipe.
export function imageAddress(src: string, fx: unknown, ctx: Pick<DrawCtx, "files" | "colors">, preview = false): string {
  const address = url(src, ctx.files);
  if (!Array.isArray(fx) || fx.length === 0 || !treatableAddress(address)) return address;
  return withFx(address, resolveRecipe(fx, ctx.colors) as unknown[], preview ? "&fxw=480" : "");
}

function ImageLayer({ layer, ctx }: { layer: Layer; ctx: DrawCtx }) {
  const props = isObj(layer.props) ? layer.props : {};
  const src = typeof props.src === "string" ? props.src : "";
  if (!src) return <Placeholder label="image" />;
  const style: CSSProperties = {
    display: "block",
    width: "100%",
    height: "100%",
    objectFit: (typeof props.fit === "string" ? props.fit : "cover") as CSSProperties["objectFit"],
    objectPosition: typeof props.pos === "string" ? props.pos : "50% 50%",
  };
  const alt = typeof props.alt === "string" ? props.alt : "";
  const full = imageAddress(src, props.fx, ctx);
  if (ctx.framed && full.includes("fx=")) {
    const quick = imageAddress(src, props.fx, ctx, true);
    const previewed = typeof layer.id === "string" && ctx.previewing?.has(layer.id) === true;
    return <KeptImage full={previewed ? quick : full} quick={quick} layer={typeof layer.id === "string" ? layer.id : ""} style={style} alt={alt} />;
  }
  return <img src={full} alt={alt} style={style} />;
}

function KitLayer({ layer, ctx }: { layer: Layer; ctx: DrawCtx }) {
  const name = String(layer.type).slice(4);
  const entry = Object.prototype.hasOwnProperty.call(REGISTRY, name) ? REGISTRY[name] : undefined;
  if (!entry) return <Placeholder label={String(layer.type)} />;
  const fr = isObj(layer.frame) ? layer.frame : {};
  const props = resolveProps({ ...entry.defaults, ...(isObj(layer.props) ? layer.props : {}) }, ctx.files, ctx.colors);
  const svg = entry.svg === true;
  if (name === "Headline") {
    if (props.w === undefined && numOr(fr.w) !== undefined) props.w = fr.w;
  } else if (!svg && name !== "Art" && name !== "Canvas") {
    if (props.w === undefined && numOr(fr.w) !== undefined) props.w = fr.w;
    if (props.h === undefined && numOr(fr.h) !== undefined) props.h = fr.h;
  }
  // Marks needs to know the slides it marks.
  if (props.canvas === undefined) props.canvas = { w: ctx.canvas.w, h: ctx.canvas.h, frames: ctx.canvas.frames };
  const C = entry.component;
  if (svg) {
    const h = numOr(fr.h) ?? 800;
    return (
      <svg width="100%" height={h} style={{ display: "block", overflow: "visible" }}>
        <C {...props} theme={ctx.theme} />
      </svg>
    );
  }
  return <C {...props} theme={ctx.theme} />;
}

function CodeLayer({ layer, ctx }: { layer: Layer; ctx: DrawCtx }) {
  const key = String(layer.type).slice(5);
  const C = ctx.codes.get(key);
  if (!C) return <Placeholder label={layer.name ? String(layer.name) : String(layer.type)} />;
  const props = resolveProps(isObj(layer.props) ? layer.props : {}, ctx.files, ctx.colors);
  return <C files={ctx.files} {...props} t={ctx.theme} />;
}

function Content({ layer, ctx }: { layer: Layer; ctx: DrawCtx }) {
  const type = typeof layer.type === "string" ? layer.type : "";
  if (type === "group") return <Layers layers={layer.children} ctx={ctx} flow={isObj(layer.props) && isObj(layer.props.layout)} />;
  if (type === "image") return <ImageLayer layer={layer} ctx={ctx} />;
  if (type.startsWith("kit:")) return <KitLayer layer={layer} ctx={ctx} />;
  if (type.startsWith("code:")) return <CodeLayer layer={layer} ctx={ctx} />;
  return <Placeholder label={type} />;
}

// castsDesignShadow: a top layer without a shadow of its own takes the
// design's; grounds and full-bleed layers would only shadow off the poster.
function castsDesignShadow(layer: Layer, ctx: DrawCtx): boolean {
  if (!ctx.theme.shadow || layer.shadow !== undefined) return false;
  const type = typeof layer.type === "string" ? layer.type : "";
  if (type.startsWith("kit:") && Object.prototype.hasOwnProperty.call(REGISTRY, type.slice(4)) && REGISTRY[type.slice(4)].group === "ground") return false;
  const fr = isObj(layer.frame) ? (layer.frame as Obj) : null;
  if (!fr || !("x" in fr || "y" in fr || "w" in fr)) return false;
  const { w, h } = ctx.canvas;
  const full = (numOr(fr.x) ?? 0) <= 1 && (numOr(fr.y) ?? 0) <= 1 && (numOr(fr.w) ?? 0) >= w * ctx.canvas.frames - 2 && (numOr(fr.h) ?? 0) >= h - 2;
  return !full;
}

export function LayerView({ layer, ctx, flow, top = false }: { layer: Layer; ctx: DrawCtx; flow: boolean; top?: boolean }) {
  if (layer.hidden === true) return null;
  const id = typeof layer.id === "string" ? layer.id : "";
  const shown = top && castsDesignShadow(layer, ctx) ? { ...layer, shadow: ctx.theme.shadow as Obj } : layer;
  return (
    <div data-layer={id} style={boxStyle(shown, ctx, flow)}>
      <Guard layer={layer} ctx={ctx}>
        <Content layer={layer} ctx={ctx} />
      </Guard>
    </div>
  );
}

export function Layers({ layers, ctx, flow, top = false }: { layers: unknown; ctx: DrawCtx; flow: boolean; top?: boolean }) {
  if (!Array.isArray(layers)) return null;
  return (
    <>
      {layers.map((l, i) =>
        isObj(l) ? <LayerView key={typeof l.id === "string" ? `${l.id}#${i}` : i} layer={l as Layer} ctx={ctx} flow={flow} top={top} /> : null,
      )}
    </>
  );
}

export function Poster({ layers, ctx, opacity, blur }: { layers: Layer[]; ctx: DrawCtx; opacity?: number; blur?: number }) {
  const st: CSSProperties = {
    position: "relative",
    width: ctx.canvas.w * ctx.canvas.frames,
    height: ctx.canvas.h,
    overflow: "hidden",
  };
  if (opacity !== undefined) st.opacity = opacity;
  if (blur) st.filter = `blur(${blur}px)`;
  return (
    <div data-poster="" style={st}>
      <Layers layers={layers} ctx={ctx} flow={false} top />
    </div>
  );
}

// brandColors reads the brand document's colours by role.
export function brandColors(brand: unknown): BrandColors {
  const out: BrandColors = {};
  if (isObj(brand) && isObj(brand.colors)) {
    for (const [k, v] of Object.entries(brand.colors)) if (typeof v === "string") out[k] = v;
  }
  return out;
}

// SceneView draws a scene document with the project's brand; code layers
// are drawn as placeholders unless their components are handed in.
export function SceneView({
  scene,
  brand = null,
  files = filesBase(),
  codes,
}: {
  scene: Scene | null | undefined;
  brand?: unknown;
  files?: string;
  codes?: Map<string, Component>;
}) {
  const ctx = useMemo<DrawCtx | null>(() => {
    if (!isObj(scene) || !Array.isArray((scene as Scene).layers)) return null;
    const colors = brandColors(brand);
    return {
      files,
      colors,
      theme: themeOf(isObj(scene.theme) ? scene.theme : undefined, brand),
      canvas: canvasOf(scene as Scene),
      codes: codes ?? new Map(),
      broken: new Map(),
      framed: false,
    };
  }, [scene, brand, files, codes]);
  if (!ctx || !scene) return null;
  return (
    <Poster
      layers={(scene as Scene).layers}
      ctx={ctx}
      opacity={typeof scene.opacity === "number" ? scene.opacity : undefined}
      blur={typeof scene.blur === "number" ? scene.blur : undefined}
    />
  );
}
