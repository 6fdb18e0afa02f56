// What the design tab writes. A look change on a part of the poster's code
// is the op "part"; on a layer it goes under props (a shape's colour is its
// fill) and opacity sits on the layer itself.
import { findLayer, isObj, type Layer } from "@lumarel/scene";

import type { Op, Scene } from "../../bridge/types";

export const MIXED = "Mixed";

export type LookKey = "color" | "background" | "size" | "weight" | "align" | "opacity" | "font";
export type Value = string | number | boolean | null;

export interface Target {
  id: string;
  part: boolean;
}

const propKey = (layer: Layer | null, key: LookKey): string => (key === "color" && layer?.type === "kit:Shape" ? "fill" : key);

export function lookOps(scene: Scene, targets: readonly Target[], key: LookKey, value: Value): Op[] {
  return targets.map((t): Op => {
    if (t.part) return { op: "part", id: t.id, patch: { [key]: value } };
    if (key === "opacity") return { op: "patch", id: t.id, patch: { opacity: value } };
    const layer = findLayer(scene.layers, t.id);
    return { op: "patch", id: t.id, patch: { props: { [propKey(layer, key)]: value } } };
  });
}

// readLook answers the value every target shares, MIXED when they differ,
// undefined when none has one.
export function readLook(scene: Scene, targets: readonly Target[], key: LookKey): Value | undefined | typeof MIXED {
  const parts = isObj(scene.parts) ? scene.parts : {};
  const values = targets.map((t) => {
    if (t.part) {
      const p = parts[t.id];
      return isObj(p) ? p[key] : undefined;
    }
    const layer = findLayer(scene.layers, t.id);
    if (!layer) return undefined;
    if (key === "opacity") return layer.opacity;
    return isObj(layer.props) ? layer.props[propKey(layer, key)] : undefined;
  });
  return same(values) as Value | undefined | typeof MIXED;
}

export function same<T>(values: readonly T[]): T | undefined | typeof MIXED {
  if (!values.length) return undefined;
  const first = JSON.stringify(values[0] ?? null);
  return values.every((v) => JSON.stringify(v ?? null) === first) ? values[0] : MIXED;
}

// withTheme is the whole scene with one design-level value changed; null
// removes the value.
export function withDesignValue(scene: Scene, path: ["theme", string] | ["opacity"] | ["blur"] | ["shadow"], value: unknown): Scene {
  const next: Scene = structuredClone(scene);
  if (path[0] === "theme") {
    const theme = isObj(next.theme) ? { ...next.theme } : {};
    if (value === null || value === undefined) delete theme[path[1]];
    else theme[path[1]] = value as never;
    next.theme = theme;
    return next;
  }
  if (value === null || value === undefined) delete next[path[0]];
  else next[path[0]] = value;
  return next;
}

// opacityValue: the panel's per cent as the scene's 0..1; 100 clears it.
export const opacityValue = (pct: number): number | null => {
  const p = Math.min(100, Math.max(0, Math.round(pct)));
  return p === 100 ? null : p / 100;
};
