// Pictures: photos with treatments, cut-outs, shaped windows.
import { useEffect, useState, type CSSProperties, type ReactNode } from "react";

import { withAlpha } from "./color";
import { treatable, url, withFx } from "./files";
import { blobPath, clipPath } from "./shapes";
import { head, text } from "./theme";
import { arr, box, col, ID, num, str, themeProp, type Props } from "./util";

// fxAddress adds a treatment recipe to an address that may carry one; the
// page already resolved the address of a file prop.
export function fxAddress(address: string, fx: unknown): string {
  if (!Array.isArray(fx) || fx.length === 0 || !address || !treatable(address)) return address;
  return withFx(address, fx);
}

// cutoutOf gives the address of a photo's cut-out subject.
export function cutoutOf(src: string): string {
  const address = url(src);
  return treatable(address) ? withFx(address, [{ type: "subject" }]) : address;
}

// This document's mark in the lanes of the effects' file requests, and
// their numbers: a newer picture of a layer stops the render of the one it
// replaces on the back end, whatever order the requests arrive in.
const LANE = Math.random().toString(36).slice(2, 10);
let asked = 0;

function inLane(address: string, layer: string): string {
  if (!layer || !address.includes("fx=")) return address;
  asked += 1;
  return `${address}&fxl=${encodeURIComponent(`${LANE}/${layer}`)}&fxn=${asked}`;
}

const unique = (xs: string[]) => xs.filter((x, i) => x && xs.indexOf(x) === i);

// The last picture a frame showed for a layer, kept for the frame that
// replaces it (a reload of the design), which shows it until its own has
// loaded.
const keptKey = (layer: string) => `lumarel:photo:${typeof location !== "undefined" ? location.pathname : ""}#${layer}`;

function lastShown(layer: string): string {
  try {
    return (layer && sessionStorage.getItem(keptKey(layer))) || "";
  } catch {
    return "";
  }
}

function keep(layer: string, address: string): void {
  try {
    if (layer) sessionStorage.setItem(keptKey(layer), address);
  } catch {
    // no storage: a reload starts without a picture, as before
  }
}

// A picture: the treated address and the address it was asked by.
type Pic = { address: string; src: string };
type Pics = { key: string; shown: Pic | null; want: Pic[] };

// The pictures to load for a recipe, in order: one that loads drops those
// before it. Those up to the one on screen are not asked again.
function wantedPics(addresses: string[], layer: string, shown: Pic | null): Pic[] {
  const at = shown ? addresses.indexOf(shown.address) : -1;
  return addresses.slice(at + 1).map((address) => ({ address, src: inLane(address, layer) }));
}

// KeptImage: a treated photo inside a frame. The picture on screen stays
// until the next one has loaded and decoded (the quick small one, then the
// full one, which also replaces a quick one still loading); one that fails
// leaves the last good picture. An address on screen never changes, since
// a browser may blank an image while its new address loads: each picture
// is an element of its own, hidden until it is ready.
export function KeptImage({ full, quick, layer = "", style, alt }: { full: string; quick: string; layer?: string; style: CSSProperties; alt: string }) {
  const addresses = unique([quick, full]);
  const key = `${layer}\n${addresses.join("\n")}`;
  const [pics, setPics] = useState<Pics>(() => {
    const last = lastShown(layer);
    const before = last && !addresses.includes(last) ? [{ address: last, src: last }] : [];
    return { key, shown: null, want: [...before, ...wantedPics(addresses, layer, null)] };
  });
  useEffect(() => {
    setPics((p) => {
      if (p.key === key) return p;
      // A picture from before this frame still loading may stay, until one
      // of the new ones has loaded.
      const before = p.shown ? [] : p.want.filter((w) => w.address === w.src && w.src === lastShown(layer));
      return { key, shown: p.shown, want: [...before, ...wantedPics(addresses, layer, p.shown)] };
    });
    // The key holds the addresses.
  }, [key]);
  const loaded = (pic: Pic, el: HTMLImageElement) => {
    const show = () =>
      setPics((p) => {
        const at = p.want.indexOf(pic);
        if (at < 0) return p;
        keep(layer, pic.address);
        return { ...p, shown: pic, want: p.want.slice(at + 1) };
      });
    el.decode().then(show, show);
  };
  const failed = (pic: Pic) => setPics((p) => ({ ...p, want: p.want.filter((w) => w !== pic) }));
  const hidden: CSSProperties = { ...style, position: "absolute", left: 0, top: 0, visibility: "hidden" };
  // One keyed list, the picture on screen first: a picture that becomes
  // the one shown keeps its element.
  return (
    <>
      {[pics.shown, ...pics.want].map((pic) =>
        !pic ? null : pic === pics.shown ? (
          <img key={pic.src} src={pic.src} alt={alt} style={style} data-full={full} />
        ) : (
          <img key={pic.src} src={pic.src} alt="" aria-hidden="true" style={hidden} onLoad={(e) => loaded(pic, e.currentTarget)} onError={() => failed(pic)} />
        ),
      )}
    </>
  );
}

const POS: Record<string, string> = { center: "50% 50%", top: "50% 0%", bottom: "50% 100%", left: "0% 50%", right: "100% 50%" };
const pos = (v: unknown) => POS[str(v, "center")] ?? str(v, "50% 50%");

function Img({ src, fit, at, style, alt }: { src: string; fit?: string; at?: unknown; style?: CSSProperties; alt?: string }) {
  return <img src={src} alt={alt ?? ""} style={{ display: "block", width: "100%", height: "100%", objectFit: (fit || "cover") as CSSProperties["objectFit"], objectPosition: pos(at), ...style }} />;
}

// An empty picture slot: a toned, hatched box, so a missing photo reads
// as a place for one.
function Slot({ t }: { t: ReturnType<typeof themeProp> }) {
  return (
    <div
      style={{
        width: "100%",
        height: "100%",
        background: t.light,
        backgroundImage: `repeating-linear-gradient(45deg, ${withAlpha(t.accent, 0.18)} 0 2px, transparent 2px 18px)`,
      }}
    />
  );
}

export function Photo(p: Props) {
  const t = themeProp(p);
  const src = str(p.src);
  return (
    <div data-kit="Photo" style={box(p, { overflow: "hidden", borderRadius: num(p.radius, 0) })}>
      {src ? <Img src={fxAddress(src, p.fx)} fit={str(p.fit, "cover")} at={p.pos} alt={str(p.alt)} /> : <Slot t={t} />}
    </div>
  );
}

// PhotoBackdrop: a full-bleed photo with a gradient in the ground colour
// on the text side.
export function PhotoBackdrop(p: Props) {
  const t = themeProp(p);
  const src = str(p.src) ? url(str(p.src)) : "";
  const c = col(p.color, t, t.bg);
  const side = str(p.side, "bottom");
  const dir: Record<string, string> = { bottom: "to top", top: "to bottom", left: "to right", right: "to left" };
  const stop = num(p.stop, 0.55);
  return (
    <div style={box(p, { overflow: "hidden" })}>
      {src ? <Img src={fxAddress(src, p.fx)} at={p.pos} /> : <Slot t={t} />}
      <div style={{ position: "absolute", inset: 0, background: `linear-gradient(${dir[side] ?? "to top"}, ${c} 0%, ${withAlpha(c, 0.7)} ${stop * 50}%, ${withAlpha(c, 0)} ${stop * 100}%)` }} />
    </div>
  );
}

// Duotone: a photo mapped onto two colours, its shadows in one and its
// lights in the other.
export function Duotone(p: Props) {
  const t = themeProp(p);
  const src = str(p.src) ? url(str(p.src)) : "";
  const dark = col(p.dark, t, t.deep);
  const light = col(p.light, t, t.light);
  const id = ID("duo");
  const ch = (c: string) => {
    const m = /^#([0-9a-f]{6})/i.exec(c);
    const v = m ? m[1] : "808080";
    return [0, 2, 4].map((i) => parseInt(v.slice(i, i + 2), 16) / 255);
  };
  const [d, l] = [ch(dark), ch(light)];
  return (
    <div style={box(p, { overflow: "hidden" })}>
      <svg width="0" height="0" style={{ position: "absolute" }}>
        <filter id={id} colorInterpolationFilters="sRGB">
          <feColorMatrix type="matrix" values="0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0 0 0 1 0" />
          <feComponentTransfer>
            <feFuncR type="table" tableValues={`${d[0]} ${l[0]}`} />
            <feFuncG type="table" tableValues={`${d[1]} ${l[1]}`} />
            <feFuncB type="table" tableValues={`${d[2]} ${l[2]}`} />
          </feComponentTransfer>
        </filter>
      </svg>
      {src ? <Img src={src} at={p.pos} style={{ filter: `url(#${id})` }} /> : <Slot t={t} />}
    </div>
  );
}

export function PhotoStack(p: Props) {
  const t = themeProp(p);
  const photos = arr(p.photos).map((x) => str(x)).filter(Boolean).slice(0, 4);
  const spread = num(p.spread, 8);
  const list = photos.length ? photos : ["", ""];
  const n = list.length;
  return (
    <div data-kit="PhotoStack" style={box(p)}>
      {list.map((src, i) => {
        const a = (i - (n - 1) / 2) * spread;
        return (
          <div
            key={i}
            style={{
              position: "absolute",
              left: "12%",
              top: "8%",
              width: "76%",
              height: "80%",
              background: "#ffffff",
              padding: "3%",
              paddingBottom: "10%",
              boxSizing: "border-box",
              transform: `translate(${(i - (n - 1) / 2) * 6}%, ${Math.abs(i - (n - 1) / 2) * 2}%) rotate(${a}deg)`,
              boxShadow: `0 18px 40px ${withAlpha("#000000", 0.22)}`,
            }}
          >
            {src ? <Img src={url(src)} /> : <Slot t={t} />}
          </div>
        );
      })}
    </div>
  );
}

export function Cutout(p: Props) {
  const t = themeProp(p);
  const src = str(p.cutout);
  const o = num(p.outline, 0);
  const oc = col(p.outlineColor, t, "#ffffff");
  const filters: string[] = [];
  if (o > 0) for (const [x, y] of [[o, 0], [-o, 0], [0, o], [0, -o]]) filters.push(`drop-shadow(${x}px ${y}px 0 ${oc})`);
  if (p.shadow !== false) filters.push(`drop-shadow(0 24px 30px ${withAlpha("#000000", 0.3)})`);
  return (
    <div data-kit="Cutout" style={box(p)}>
      {src ? <Img src={fxAddress(src, p.fx)} fit="contain" at={p.pos ?? "bottom"} style={{ filter: filters.join(" ") || undefined }} /> : null}
    </div>
  );
}

export function PhotoWindow(p: Props) {
  const t = themeProp(p);
  const src = str(p.src);
  const w = num(p.w, 600), h = num(p.h, 800);
  const shape = str(p.shape, "arch");
  return (
    <div data-kit="PhotoWindow" style={box(p, { clipPath: clipPath(shape, w, h) ?? undefined, overflow: "hidden" })}>
      {src ? <Img src={fxAddress(src, p.fx)} at={p.pos} /> : <Slot t={t} />}
    </div>
  );
}

export function Blob(p: Props) {
  const t = themeProp(p);
  const src = str(p.src);
  const fill = col(p.fill, t, t.accent);
  const clip = ID("blob");
  return (
    <div data-kit="Blob" style={box(p)}>
      <svg viewBox="0 0 100 100" width="100%" height="100%" preserveAspectRatio="none" style={{ display: "block", overflow: "visible" }}>
        <clipPath id={clip}>
          <path d={blobPath(50, 50, 50, 50, num(p.seed, 1))} />
        </clipPath>
        <path d={blobPath(50, 50, 50, 50, num(p.seed, 1))} fill={fill} />
        {src ? <image href={fxAddress(src, p.fx)} x="0" y="0" width="100" height="100" preserveAspectRatio="xMidYMid slice" clipPath={`url(#${clip})`} /> : null}
      </svg>
    </div>
  );
}

export function SpeakerGrid(p: Props) {
  const t = themeProp(p);
  const people = arr<Record<string, unknown>>(p.people).filter((x) => x && typeof x === "object");
  const cols = Math.max(1, Math.floor(num(p.cols, 3)));
  const size = num(p.size, 28);
  const list = people.length ? people : [{ name: "Name", role: "Role" }];
  return (
    <div data-kit="SpeakerGrid" style={box(p, { display: "grid", gridTemplateColumns: `repeat(${cols}, 1fr)`, gap: size, alignContent: "start", height: p.h !== undefined ? num(p.h, 0) : "auto" })}>
      {list.map((x, i) => (
        <div key={i} style={{ display: "flex", flexDirection: "column", alignItems: "center", textAlign: "center", gap: size * 0.3 }}>
          <div style={{ width: "100%", aspectRatio: "1", borderRadius: "50%", overflow: "hidden", background: t.light, border: `${size * 0.2}px solid ${t.accent}`, boxSizing: "border-box" }}>
            {str(x.photo) ? <Img src={str(x.photo)} /> : null}
          </div>
          <div style={{ fontFamily: head(t), fontWeight: 800, fontSize: size, lineHeight: 1.1, color: t.fg }}>{str(x.name)}</div>
          {str(x.role) ? <div style={{ fontFamily: text(t), fontSize: size * 0.75, lineHeight: 1.2, color: t.sub }}>{str(x.role)}</div> : null}
        </div>
      ))}
    </div>
  );
}

export function PhoneFrame(p: Props & { children?: ReactNode }) {
  const t = themeProp(p);
  const src = str(p.src);
  const w = p.w !== undefined ? num(p.w, 0) : 400;
  const h = p.h !== undefined ? num(p.h, 0) : w * 2.05;
  const bw = w * 0.045;
  return (
    <div data-kit="PhoneFrame" style={{ position: "relative", width: w, height: h, transform: `rotate(${num(p.tilt, 0)}deg)` }}>
      <div style={{ position: "absolute", inset: 0, borderRadius: w * 0.16, background: "#16161a", boxShadow: `0 30px 70px ${withAlpha("#000000", 0.3)}` }} />
      <div style={{ position: "absolute", inset: bw, borderRadius: w * 0.125, overflow: "hidden", background: t.light }}>
        {p.children ?? (src ? <Img src={fxAddress(src, p.fx)} at="top" /> : null)}
      </div>
      <div style={{ position: "absolute", left: "36%", width: "28%", top: w * 0.08, height: w * 0.075, borderRadius: w, background: "#16161a" }} />
    </div>
  );
}
