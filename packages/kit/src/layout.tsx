// Layout: frames that hold other things.
import { type CSSProperties, type ReactNode } from "react";

import { url } from "./files";
import { fxAddress } from "./image";
import { head, text } from "./theme";
import { box, col, num, str, themeProp, type Props } from "./util";

type Kids = Props & { children?: ReactNode };

const ALIGN: Record<string, string> = { start: "flex-start", center: "center", end: "flex-end", stretch: "stretch" };

// Canvas places its children freely: each child sets its own position in
// canvas pixels.
export function Canvas(p: Kids) {
  return (
    <div data-kit="Canvas" style={box(p, { position: "relative", overflow: "visible" })}>
      {p.children}
    </div>
  );
}

// Art draws an SVG piece (markup or a project file) at the layer's size.
// Markup goes in as a picture, so nothing in it can run.
export function Art(p: Props) {
  const svg = str(p.svg).trim();
  const fit = str(p.fit, "contain");
  let src = "";
  if (svg.startsWith("<")) src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg.includes("xmlns") ? svg : svg.replace(/^<svg/, '<svg xmlns="http://www.w3.org/2000/svg"'))}`;
  else if (svg) src = url(svg);
  return (
    <div data-kit="Art" style={box(p)}>
      {src ? (
        // An SVG image element: vector art is never judged by pixel size.
        <svg width="100%" height="100%" style={{ display: "block", overflow: "visible" }}>
          <image href={src} width="100%" height="100%" preserveAspectRatio={fit === "cover" ? "xMidYMid slice" : fit === "fill" ? "none" : "xMidYMid meet"} />
        </svg>
      ) : null}
    </div>
  );
}

export function Stack(p: Kids) {
  return (
    <div
      data-kit="Stack"
      style={box(p, {
        display: "flex",
        flexDirection: str(p.dir, "column") === "row" ? "row" : "column",
        gap: num(p.gap, 24),
        alignItems: ALIGN[str(p.align, "start")] ?? "flex-start",
        justifyContent: ALIGN[str(p.justify, "start")] ?? "flex-start",
        padding: num(p.pad, 0),
      })}
    >
      {p.children}
    </div>
  );
}

export function Split(p: Kids) {
  const t = themeProp(p);
  const ratio = Math.max(0.05, Math.min(0.95, num(p.ratio, 0.5)));
  const row = str(p.dir, "row") !== "column";
  const kids = Array.isArray(p.children) ? p.children : p.children !== undefined ? [p.children] : [];
  const a = col(p.bg, t, "transparent");
  const b = col(p.bg2, t, t.accent);
  return (
    <div data-kit="Split" style={box(p, { display: "flex", flexDirection: row ? "row" : "column" })}>
      <div style={{ flex: `0 0 ${ratio * 100}%`, position: "relative", background: a, overflow: "hidden" }}>{kids[0]}</div>
      <div style={{ flex: 1, position: "relative", background: b, overflow: "hidden" }}>{kids[1]}</div>
    </div>
  );
}

export function Grid(p: Kids) {
  return (
    <div data-kit="Grid" style={box(p, { display: "grid", gridTemplateColumns: `repeat(${Math.max(1, Math.floor(num(p.cols, 2)))}, 1fr)`, gap: num(p.gap, 24), alignContent: "start" })}>
      {p.children}
    </div>
  );
}

export function Compare(p: Props) {
  const t = themeProp(p);
  const size = num(p.size, 32);
  const side = (label: string, src: string, bg: string, fg: string) => (
    <div style={{ flex: 1, position: "relative", overflow: "hidden", background: bg }}>
      {src ? <img src={fxAddress(url(src), undefined)} alt="" style={{ position: "absolute", inset: 0, width: "100%", height: "100%", objectFit: "cover" }} /> : null}
      <div style={{ position: "absolute", left: size, top: size, padding: `${size * 0.35}px ${size * 0.7}px`, borderRadius: size, background: fg, color: bg, fontFamily: text(t), fontWeight: 700, fontSize: size, lineHeight: 1 }}>
        {label}
      </div>
    </div>
  );
  return (
    <div data-kit="Compare" style={box(p, { display: "flex", gap: 6, background: t.fg })}>
      {side(str(p.left), str(p.leftSrc), t.light, t.fg)}
      {side(str(p.right), str(p.rightSrc), t.accent, t.fg)}
      <div style={{ position: "absolute", left: "50%", top: "50%", transform: "translate(-50%, -50%)", width: size * 2.2, height: size * 2.2, borderRadius: "50%", background: t.bg, color: t.fg, display: "flex", alignItems: "center", justifyContent: "center", fontFamily: head(t), fontWeight: 900, fontSize: size * 0.8 }}>
        VS
      </div>
    </div>
  );
}

export function Panorama(p: Props) {
  const t = themeProp(p);
  const src = str(p.src);
  return (
    <div data-kit="Panorama" style={box(p, { overflow: "hidden", background: src ? undefined : `linear-gradient(90deg, ${t.light}, ${t.accent})` })}>
      {src ? <img src={fxAddress(src, p.fx)} alt="" style={{ display: "block", width: "100%", height: "100%", objectFit: str(p.fit, "cover") as CSSProperties["objectFit"], objectPosition: str(p.pos, "50% 50%") }} /> : null}
    </div>
  );
}
