// What the design tab works out about a selection: a group's children
// along a layout, the other posters that hold the same layer or
// part, and the props left to the raw "Properties" fields.
import { isObj, type Box, type Layer } from "@lumarel/scene";

import type { Dir } from "../doc/geometry";
import { isToken, normalHex } from "./colour";
import { MIXED, same } from "./look";

interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// childRects: the children's frames that say where they are and how big.
export function childRects(group: Layer): Rect[] {
  const kids = Array.isArray(group.children) ? group.children : [];
  return kids.flatMap((c) => {
    const f = c.frame ?? {};
    return [f.x, f.y, f.w, f.h].every((n) => typeof n === "number" && Number.isFinite(n)) ? [{ x: f.x!, y: f.y!, w: f.w!, h: f.h! }] : [];
  });
}

// The renderer lays out anything but "row" as a column.
export const dirOf = (layout: unknown): Dir | null => (isObj(layout) ? (layout.dir === "row" ? "row" : "column") : null);

// alsoOn: the other designs whose boxes hold this id with this kind.
export function alsoOn(boxes: Readonly<Record<string, readonly Box[]>>, designId: string, id: string, kind: Box["kind"]): string[] {
  return Object.entries(boxes)
    .filter(([d, bs]) => d !== designId && bs.some((b) => b.id === id && b.kind === kind))
    .map(([d]) => d)
    .sort();
}

export const alsoLabel = (n: number): string => `Also change on ${n} other ${n === 1 ? "poster" : "posters"}`;

// Props the sections above show; the rest are raw fields.
const SHOWN = new Set(["size", "weight", "font", "color", "background", "layout", "component", "fx"]);

export type RawKind = "switch" | "number" | "colour" | "text";

export interface RawField {
  key: string;
  kind: RawKind;
  value: unknown; // MIXED when the layers differ
}

function kindOfValue(v: unknown): RawKind | null {
  if (typeof v === "boolean") return "switch";
  if (typeof v === "number") return Number.isFinite(v) ? "number" : null;
  if (typeof v === "string") return (v.startsWith("#") && normalHex(v)) || isToken(v) ? "colour" : "text";
  return null;
}

// rawProps: each remaining prop of the layers, in the order first seen, as
// a switch, number, colour or text. Lists and objects have no raw field, nor
// does a key whose values are of different kinds.
export function rawProps(layers: readonly Layer[]): RawField[] {
  const keys: string[] = [];
  for (const l of layers) {
    const props = isObj(l.props) ? l.props : {};
    for (const k of Object.keys(props)) {
      // A shape's fill is its colour; a path shape's outline is the Vector section's.
      const shown = SHOWN.has(k) || (l.type === "kit:Shape" && (k === "fill" || ((k === "kind" || k === "d") && l.props?.kind === "path")));
      if (!shown && !keys.includes(k)) keys.push(k);
    }
  }
  return keys.flatMap((key) => {
    const values = layers.map((l) => (isObj(l.props) ? l.props[key] : undefined));
    const kinds = new Set(values.filter((v) => v !== undefined && v !== null).map(kindOfValue));
    if (kinds.size !== 1) return [];
    const kind = [...kinds][0];
    if (!kind) return [];
    const v = same(values);
    return [{ key, kind, value: v === MIXED ? MIXED : v }];
  });
}
