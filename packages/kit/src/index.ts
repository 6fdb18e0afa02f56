// The render kit as code layers see it. Layer components register
// themselves in REGISTRY; the page draws "kit:<Name>" layers through it.
export { REGISTRY, registerKit, SVG_KITS, type KitEntry } from "./registry";
export { url, photo } from "./files";
export { setVector, vectorReady, registerFont, hasFont, textToPath } from "./vector";
export { themeFrom as themeOf } from "@lumarel/tokens";
