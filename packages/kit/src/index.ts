// The render kit: the layer components that "kit:<Name>" layers draw,
// themes, icons, and the path and colour helpers that code layers import
// as "@lumarel/kit". This list is the module's whole public face.
//
// Each kit type is declared once in REGISTRY (component, group, purpose,
// defaults); kitDocs() writes the agent's card from it
// (src/lumarel/brief/kit.md, `npm run card`), and a test fails while the
// card differs.
// SceneView draws a scene for the design page; the render page draws the
// same layers. Icons are the "ph:" and "solar:" names of the icons card,
// cut out of the iconify packages into icons-data.ts by `npm run icons` (a
// test fails while that file is stale). Path booleans and offsets go
// through Clipper, text to path through @lumarel/vector. kit:Scene3D loads
// three.js only when a 3D layer first draws (scene3d.tsx).
export { Ground, Hatch, Halftone, Grain, Fade } from "./ground";
export { Headline, Sub, Eyebrow, Body, Stat, Price, List, Rich, Marker, P, Stroke, Tag, CHECK, CHEVRON } from "./type";
export { Marks, Domes, Chevrons, Lockup, Mark } from "./brand";
export {
  Extrude, IsoBox, Coin, CoinStack, Receipt, Phone, Card, Code, Panel, Banknote, Primitive3D, Sticker, Badge, Shape, Spark,
  Sparks, Defs, SvgDefs, hardShadow, panel,
} from "./objects";
export { Photo, PhotoStack, Cutout, PhotoWindow, Blob, SpeakerGrid, PhoneFrame, PhotoBackdrop, Duotone, cutoutOf } from "./image";
export { Canvas, Art, Stack, Split, Grid, Compare, Panorama } from "./layout";
export { Bars, Ring, Steps, Timeline } from "./data";
export { Icon, iconNames, Contacts } from "./icons";
export { REGISTRY, kitDocs } from "./registry";
export { SceneView } from "./sceneview";
export { THEMES, LOOKS, HEAD, TEXT, MONO, SIZE, PAD, theme, themeOf, themeFromBrand, head, text, paper, ink, accentOn } from "./theme";
export { lum, contrast, mix, shade, withAlpha, on } from "./color";
export { ID, noWidow } from "./util";
export { url, photo } from "./files";
export { setVector, vectorReady, registerFont, hasFont, textToPath, textOnPath } from "./vector";
export { qrMatrix } from "./qr";
export { trace } from "./trace";
export {
  alongPath, area, basePath, bounds, containsPoint, fitPath, pathLength, pointAt, polygonPath, reversePath, transformPath,
} from "./path";
export {
  blobPath, bubble, clipPath, dome, ellipsePath, gridRepeat, isoPt, radialRepeat, rectPath, rosette, roundCorners, rrect,
  seams, smoothPath, starPath, zigzag,
} from "./shapes";
export { union, intersect, subtract, exclude, offset, outline, simplify, warp, morph, blendPaths, roughen, runOps } from "./ops";
export type { T } from "./theme";
export type { KitEntry } from "./registry";
