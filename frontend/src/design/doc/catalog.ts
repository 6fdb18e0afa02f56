// What can be inserted, and how a new layer is sized and placed on a
// design of width W and height H.
import { newId } from "./ids";
import { round1, safeMargin, type Poster, type Rect } from "./geometry";

type Json = Record<string, unknown>;

export interface Item {
  id: string;
  label: string;
  group: "Text" | "Shapes" | "Brand" | "Objects";
  key?: string;
  hint: string;
  // The layer (without id and frame) and its frame size on a W x H design.
  make(W: number, H: number, brand: BrandInfo): { layer: Json; w?: number; h?: number; rotate?: number };
}

export interface BrandInfo {
  logo?: string; // the first brand logo file
  name?: string;
}

const r = Math.round;
const text = (type: string, props: Json, w: number, name?: string) => ({ layer: { type, ...(name ? { name } : {}), props }, w });
const shape = (kind: string, w: number, h: number, props: Json = {}) => ({
  layer: { type: "kit:Shape", name: kind[0].toUpperCase() + kind.slice(1), props: { kind, ...props } },
  w,
  h,
});

export const CATALOG: Item[] = [
  { id: "text", label: "Text", group: "Text", key: "T", hint: "A line of text to type in", make: (W) => text("kit:Body", { text: "Type something", size: r(W / 22) }, r(0.6 * W), "Text") },
  { id: "headline", label: "Headline", group: "Text", hint: "Heavy display line fitted to its column", make: (W) => text("kit:Headline", { text: "Your *headline*", size: r(W / 7.7), align: "left" }, r(0.84 * W)) },
  { id: "sub", label: "Subline", group: "Text", hint: "A short line under the headline", make: (W) => text("kit:Sub", { text: "A short line that supports it.", size: r(W / 27), align: "left" }, r(0.84 * W), "Sub") },
  { id: "eyebrow", label: "Eyebrow", group: "Text", hint: "A short kicker above the headline", make: (W) => text("kit:Eyebrow", { text: "Eyebrow", size: r(W / 38) }, r(0.5 * W)) },
  { id: "body", label: "Body", group: "Text", hint: "A few lines of running text", make: (W) => text("kit:Body", { text: "Write a few lines here. Keep it short on a poster.", size: r(W / 36) }, r(0.6 * W)) },
  { id: "price", label: "Price", group: "Text", hint: "A price with a small currency", make: (W) => text("kit:Price", { currency: "TSh", amount: "25,000", size: r(W / 7) }, r(0.6 * W)) },
  { id: "stat", label: "Stat", group: "Text", hint: "One big number with a label", make: (W) => text("kit:Stat", { value: "100%", label: "Label", size: r(W / 6), align: "left" }, r(0.5 * W)) },
  { id: "list", label: "List", group: "Text", hint: "Check, cross or numbered rows", make: (W) => text("kit:List", { items: ["First point", "Second point", "Third point"], marker: "check", size: r(W / 32) }, r(0.6 * W)) },
  { id: "rect", label: "Rectangle", group: "Shapes", key: "R", hint: "A block, a band or a frame", make: () => shape("rect", 360, 240, { radius: 24 }) },
  { id: "ellipse", label: "Ellipse", group: "Shapes", key: "O", hint: "A circle or an oval", make: () => shape("ellipse", 300, 300) },
  { id: "line", label: "Line", group: "Shapes", key: "L", hint: "A rule", make: () => shape("line", 480, 24, { strokeWidth: 8 }) },
  { id: "arrow", label: "Arrow", group: "Shapes", hint: "A pointer", make: () => shape("arrow", 480, 48, { strokeWidth: 8 }) },
  { id: "polygon", label: "Polygon", group: "Shapes", hint: "Triangle, hexagon and more", make: () => shape("polygon", 300, 300, { sides: 6 }) },
  { id: "star", label: "Star", group: "Shapes", hint: "A star or a burst", make: () => shape("star", 300, 300, { sides: 5, inner: 0.5 }) },
  {
    id: "logo",
    label: "Logo",
    group: "Brand",
    hint: "The brand's logo file, never redrawn",
    make: (_W, _H, brand) => ({ layer: { type: "kit:Lockup", name: "Logo", props: { height: 72, ...(brand.logo ? { src: brand.logo } : {}), ...(brand.name ? { name: brand.name } : {}) } }, w: 320 }),
  },
  { id: "mark", label: "Mark", group: "Brand", hint: "The two-dome mark", make: () => ({ layer: { type: "kit:Domes", props: { count: 2, size: 54 } }, w: 120 }) },
  { id: "chevrons", label: "Chevrons", group: "Brand", hint: "Three chevrons for motion", make: () => ({ layer: { type: "kit:Chevrons", props: { size: 28, count: 3 } }, w: 160 }) },
  { id: "sticker", label: "Sticker", group: "Objects", hint: "A die-cut label, two to four words", make: () => ({ layer: { type: "kit:Sticker", props: { text: "New!", shape: "burst" } }, w: 320, rotate: -8 }) },
  { id: "appstore", label: "App Store badge", group: "Objects", hint: "Small, on the bottom row", make: () => ({ layer: { type: "kit:Badge", name: "App Store", props: { kind: "appstore", height: 72 } }, w: 240 }) },
  { id: "playstore", label: "Google Play badge", group: "Objects", hint: "Small, on the bottom row", make: () => ({ layer: { type: "kit:Badge", name: "Google Play", props: { kind: "googleplay", height: 72 } }, w: 270 }) },
  { id: "qr", label: "QR code", group: "Objects", hint: "For a short link; caption it", make: () => ({ layer: { type: "kit:Badge", name: "QR code", props: { kind: "qr", link: "https://example.com", height: 172 } }, w: 200 }) },
  { id: "blob", label: "Blob", group: "Objects", hint: "An organic shape behind a cut-out", make: () => ({ layer: { type: "kit:Blob", props: { seed: 1 + Math.floor(Math.random() * 999), wobble: 0.16 } }, w: 420, h: 420 }) },
  { id: "sphere", label: "Sphere", group: "Objects", hint: "A shaded 2.5D sphere", make: () => ({ layer: { type: "kit:Primitive3D", props: { shape: "sphere", size: 320 } }, w: 360, h: 360 }) },
  { id: "cube", label: "Cube", group: "Objects", hint: "A shaded 2.5D cube", make: () => ({ layer: { type: "kit:Primitive3D", props: { shape: "cube", size: 300 } }, w: 360, h: 360 }) },
];

export const catalogItem = (id: string): Item | undefined => CATALOG.find((i) => i.id === id);

// placeAt: centred, not closer to the top left than the safe margin; a free
// height counts as 0.12 W and a missing width as 0.5 W.
export function placeAt(p: Poster, w: number | undefined, h: number | undefined): Rect {
  const m = safeMargin(p);
  const ww = w ?? 0.5 * p.w;
  const hh = h ?? 0.12 * p.w;
  return { x: Math.max(m, (p.w - ww) / 2), y: Math.max(m, (p.h - hh) / 2), w: ww, h: hh };
}

// spotFor: the top left of a new layer centred on a point (whole pixels, as
// a pointer gives them), or placed by placeAt, whose value is kept as the
// scene keeps any place, to a tenth of a pixel.
export function spotFor(p: Poster, w: number | undefined, h: number | undefined, at?: { x: number; y: number }): { x: number; y: number } {
  if (!at) {
    const place = placeAt(p, w, h);
    return { x: round1(place.x), y: round1(place.y) };
  }
  return { x: r(at.x - (w ?? 0.5 * p.w) / 2), y: r(at.y - (h ?? 0.12 * p.w) / 2) };
}

// newLayer: the catalogue item as a scene layer with a fresh id, in the
// given rectangle (a drag), centred on a point (a click), or placed.
export function newLayer(item: Item, p: Poster, taken: ReadonlySet<string>, brand: BrandInfo, at?: Rect | { x: number; y: number }): Json {
  const made = item.make(p.w, p.h, brand);
  let frame: Json;
  if (at && "w" in at) {
    frame = { x: r(at.x), y: r(at.y), w: r(at.w), ...(made.h !== undefined ? { h: r(at.h) } : {}) };
  } else {
    const w = made.w ?? 0.5 * p.w;
    frame = { ...spotFor(p, w, made.h, at), w: r(w), ...(made.h !== undefined ? { h: r(made.h) } : {}) };
  }
  if (made.rotate) frame.rotate = made.rotate;
  const name = String(made.layer.name ?? "");
  return { id: newId(name || String(made.layer.type), taken), ...made.layer, frame };
}
