// The kit's layer types: what "kit:<Name>" draws, its group, what it is
// for and its default props (the same lines the kit card gives the agent).
import type { ComponentType } from "react";

import { Ground, Hatch, Halftone, Grain, Fade } from "./ground";
import { Headline, Sub, Eyebrow, Body, Stat, Price, List, Rich, Marker } from "./type";
import { Marks, Domes, Chevrons, Lockup } from "./brand";
import { Extrude, IsoBox, Coin, CoinStack, Receipt, Phone, Card, Code, Panel, Banknote, Primitive3D, Sticker, Badge, Shape, Spark } from "./objects";
import { Photo, PhotoStack, Cutout, PhotoWindow, Blob, SpeakerGrid, PhoneFrame } from "./image";
import { Canvas, Art, Stack, Split, Grid, Compare, Panorama } from "./layout";
import { Bars, Ring, Steps, Timeline } from "./data";
import { Scene3D } from "./scene3d";

export interface KitEntry {
  component: ComponentType<any>;
  defaults: Record<string, unknown>;
  group: string;
  doc: string;
  svg?: boolean; // drawn inside an SVG frame
}

export const REGISTRY: Readonly<Record<string, KitEntry>> = {
  Ground: { component: Ground, group: "ground", doc: "the full-bleed background in the theme's ground colour, with an optional texture (\"none\", \"paper\", \"noise\").", defaults: {"texture": "none"} },
  Hatch: { component: Hatch, group: "ground", doc: "diagonal hatching over an area.", defaults: {"angle": 45, "gap": 14, "width": 2, "color": "brand.ink", "opacity": 0.15} },
  Halftone: { component: Halftone, group: "ground", doc: "a dot screen that fades across an area.", defaults: {"dot": 10, "angle": 45, "color": "brand.ink", "opacity": 0.2, "fade": "to-bottom"} },
  Grain: { component: Grain, group: "ground", doc: "film grain laid over everything below it.", defaults: {"amount": 0.12, "size": 1} },
  Fade: { component: Fade, group: "ground", doc: "a gradient from the ground colour to transparent, for text over photos.", defaults: {"from": "bottom", "color": "brand.paper", "stop": 0.6} },
  Headline: { component: Headline, group: "type", doc: "the main line; words between asterisks take the accent colour.", defaults: {"text": "Your *headline*", "size": 120, "align": "left", "weight": 800, "leading": 0.95} },
  Sub: { component: Sub, group: "type", doc: "a supporting line under the headline.", defaults: {"text": "A short line that supports the headline.", "size": 40, "align": "left"} },
  Eyebrow: { component: Eyebrow, group: "type", doc: "a small upper-case label above a headline.", defaults: {"text": "New", "size": 28, "tracking": 0.12} },
  Body: { component: Body, group: "type", doc: "a paragraph of running text.", defaults: {"text": "Body copy.", "size": 32, "leading": 1.35, "align": "left"} },
  Stat: { component: Stat, group: "type", doc: "a big number with a caption.", defaults: {"value": "98%", "label": "say it works", "size": 160} },
  Price: { component: Price, group: "type", doc: "a price with currency and an optional old price struck through.", defaults: {"amount": "49", "currency": "EUR", "was": "", "size": 140} },
  List: { component: List, group: "type", doc: "a bulleted or numbered list.", defaults: {"items": ["First point", "Second point", "Third point"], "marker": "dot", "size": 36} },
  Rich: { component: Rich, group: "type", doc: "text with inline bold, italic and accent spans.", defaults: {"html": "Text with <b>bold</b> words.", "size": 36} },
  Marker: { component: Marker, group: "type", doc: "a highlighter stroke behind a word: its text starts at the layer's x, as a headline's does, and is inked to read on the stroke (\"ink\" sets the colour).", defaults: {"text": "highlight", "color": "brand.accent", "size": 64} },
  Marks: { component: Marks, group: "brand", doc: "corner marks, page dots and a swipe hint for carousels.", defaults: {"swipe": false, "color": "brand.ink"} },
  Domes: { component: Domes, group: "brand", doc: "a row of half circles as a decorative edge.", defaults: {"count": 5, "color": "brand.accent", "edge": "bottom"} },
  Chevrons: { component: Chevrons, group: "brand", doc: "repeated arrow shapes pointing a direction; with a frame width only, as high as they need.", defaults: {"count": 3, "dir": "right", "color": "brand.accent"} },
  Lockup: { component: Lockup, group: "brand", doc: "the logo with the brand name beside it; the logo file is \"logo\" (or \"src\"), \"height\" sets the mark's height.", defaults: {"logo": "", "name": "Brand", "size": 48} },
  Extrude: { component: Extrude, group: "objects", doc: "extruded 3D letters or a shape with lit faces.", defaults: {"text": "3D", "depth": 40, "angle": 30, "color": "brand.accent"}, svg: true },
  IsoBox: { component: IsoBox, group: "objects", doc: "an isometric box.", defaults: {"w": 300, "h": 300, "d": 300, "color": "brand.accent"}, svg: true },
  Coin: { component: Coin, group: "objects", doc: "a coin seen at an angle.", defaults: {"label": "$", "size": 320, "color": "#f2c94c"}, svg: true },
  CoinStack: { component: CoinStack, group: "objects", doc: "a stack of coins.", defaults: {"count": 5, "size": 240, "color": "#f2c94c"}, svg: true },
  Receipt: { component: Receipt, group: "objects", doc: "a paper receipt with items and a total.", defaults: {"items": [["Item",9.5]], "total": "9.50", "currency": "EUR"}, svg: true },
  Phone: { component: Phone, group: "objects", doc: "a drawn phone with a screen colour or picture.", defaults: {"screen": "brand.accent", "tilt": 0}, svg: true },
  Card: { component: Card, group: "objects", doc: "a payment card.", defaults: {"name": "Card holder", "number": "4242", "color": "brand.ink"} },
  Code: { component: Code, group: "objects", doc: "a code window with lines of code.", defaults: {"code": "hello()", "lang": "ts", "size": 28} },
  Panel: { component: Panel, group: "objects", doc: "a rounded panel that holds content.", defaults: {"radius": 32, "bg": "brand.paper", "shadow": true} },
  Banknote: { component: Banknote, group: "objects", doc: "a banknote.", defaults: {"value": "100", "color": "#7fb77e"} },
  Primitive3D: { component: Primitive3D, group: "objects", doc: "a shaded sphere, cube, cylinder, cone or torus.", defaults: {"shape": "sphere", "color": "brand.accent", "light": "top-left"} },
  Sticker: { component: Sticker, group: "objects", doc: "a die-cut sticker with a white edge.", defaults: {"text": "Hot", "rotate": -8, "bg": "brand.accent"} },
  Badge: { component: Badge, group: "objects", doc: "a round or star badge with a short text; \"kind\" \"appstore\" or \"googleplay\" draws that store's badge and \"qr\" a QR code of \"link\", each \"height\" pixels high.", defaults: {"text": "-20%", "shape": "circle", "bg": "brand.accent", "color": "brand.paper"} },
  Shape: { component: Shape, group: "objects", doc: "a plain shape: \"kind\" (or \"shape\") rect, ellipse (or circle), pill, polygon (\"sides\"), star (\"sides\", \"inner\" radius share), blob, or a line or arrow across the box (\"strokeWidth\"); with a frame width only it is square.", defaults: {"shape": "rect", "fill": "brand.accent", "radius": 0} },
  Spark: { component: Spark, group: "objects", doc: "a four-point sparkle.", defaults: {"size": 80, "color": "brand.accent"}, svg: true },
  Photo: { component: Photo, group: "image", doc: "a picture that fills its box, with an optional treatment.", defaults: {"src": "", "fit": "cover", "pos": "center", "fx": []} },
  PhotoStack: { component: PhotoStack, group: "image", doc: "two to four photos fanned like prints.", defaults: {"photos": [], "spread": 8} },
  Cutout: { component: Cutout, group: "image", doc: "a cut-out subject with an optional outline.", defaults: {"cutout": "", "outline": 0, "shadow": true} },
  PhotoWindow: { component: PhotoWindow, group: "image", doc: "a photo seen through a shaped window.", defaults: {"src": "", "shape": "arch"} },
  Blob: { component: Blob, group: "image", doc: "a photo or colour in an organic blob.", defaults: {"src": "", "seed": 1, "fill": "brand.accent"} },
  SpeakerGrid: { component: SpeakerGrid, group: "image", doc: "a grid of people with photo, name and role.", defaults: {"people": [], "cols": 3} },
  PhoneFrame: { component: PhoneFrame, group: "image", doc: "a screenshot inside a phone frame.", defaults: {"src": "", "tilt": 0} },
  Canvas: { component: Canvas, group: "layout", doc: "free placement of its children in canvas pixels.", defaults: {} },
  Art: { component: Art, group: "layout", doc: "an SVG piece drawn at the layer's size.", defaults: {"svg": "", "fit": "contain"} },
  Stack: { component: Stack, group: "layout", doc: "children in a row or column with a gap.", defaults: {"dir": "column", "gap": 24, "align": "start"} },
  Split: { component: Split, group: "layout", doc: "two halves side by side or stacked.", defaults: {"dir": "row", "ratio": 0.5} },
  Grid: { component: Grid, group: "layout", doc: "children in a grid.", defaults: {"cols": 2, "gap": 24} },
  Compare: { component: Compare, group: "layout", doc: "before and after, side by side.", defaults: {"left": "Before", "right": "After"} },
  Panorama: { component: Panorama, group: "layout", doc: "one picture running across every slide of a carousel.", defaults: {"src": "", "fit": "cover"} },
  Bars: { component: Bars, group: "data", doc: "a bar chart.", defaults: {"values": [3,5,8], "labels": [], "color": "brand.accent"}, svg: true },
  Ring: { component: Ring, group: "data", doc: "a ring chart with a share.", defaults: {"value": 0.75, "label": "75%", "color": "brand.accent"}, svg: true },
  Steps: { component: Steps, group: "data", doc: "numbered steps in a row or column.", defaults: {"items": ["Sign up", "Pick", "Enjoy"], "dir": "row"} },
  Timeline: { component: Timeline, group: "data", doc: "dates with short texts on a line.", defaults: {"items": [["2024", "Start"],["2025", "Now"]]} },
  Scene3D: { component: Scene3D, group: "3d", doc: "a real 3D object with light, standing on its soft shadow; \"lift\" (a share of its height) floats it above the shadow.", defaults: {"object": "sphere", "color": "brand.accent", "light": "top-left", "rotate": [20,30,0]} },
};

// The kit card's opening: how a scene and poster.tsx name the types and
// what colour and file props take.
const CARD_TITLE = "# Kit components";
const CARD_INTRO = [
  "Layer types for `scene.json`: set a layer's \"type\" to one of the names below and its \"props\" over the defaults shown.",
  "The same components are named exports of \"@lumarel/kit\" for `poster.tsx` (drop the \"kit:\" prefix).",
  "Colour props (\"color\", \"accent\", \"bg\", \"markColor\", \"fill\", \"stroke\") take \"#rrggbb\" or a brand role such as \"brand.accent\";",
  "file props (\"src\", \"photo\", \"cutout\", \"logo\") take a project path such as \"assets/photo.jpg\".",
  "Every component also gets the theme and, unless its props say otherwise, the layer frame's width and height.",
].join(" ");
const CARD_LINES = "One line per type: the name, what it is for, and its default props.";

// kitDocs gives the kit card the agent reads (src/lumarel/brief/kit.md):
// the opening, then one section per group, one line per type with what it
// is for and its defaults.
export function kitDocs(): string {
  let body = "";
  let group = "";
  for (const [name, e] of Object.entries(REGISTRY)) {
    if (e.group !== group) {
      body += `${body ? "\n" : ""}## ${e.group}\n`;
      group = e.group;
    }
    body += `- \`kit:${name}\`: ${e.doc} Defaults: \`${JSON.stringify(e.defaults)}\`\n`;
  }
  return `${CARD_TITLE}\n\n${CARD_INTRO}\n\n${CARD_LINES}\n\n${body}`;
}
