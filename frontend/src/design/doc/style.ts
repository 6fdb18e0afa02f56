// The look edits the design tab, the context toolbar and the brand drags
// send, named as the poster draws them: each key goes to the prop the
// layer's kit type reads (a shape's colour is its "fill", a text's
// background its "bg"), a part's to the override the store accepts.
import { REGISTRY } from "@lumarel/kit";
import { lookProp, type LookKey } from "@lumarel/kit/src/props";
import { findLayer, isObj, type Layer } from "@lumarel/scene";

import type { Op, Scene } from "../../bridge/types";

export const MIXED = "Mixed";
export type Value = string | number | boolean | null;

export interface Target {
  id: string;
  part: boolean;
}

export type StyleKey = LookKey | "opacity" | "image";

// A kit type with a "src" draws a picture in its shape (a blob, a window).
const takesPicture = (type: string): boolean => {
  const name = type.startsWith("kit:") ? type.slice(4) : "";
  return Object.prototype.hasOwnProperty.call(REGISTRY, name) && "src" in REGISTRY[name].defaults;
};

// styleProp: where a look value lives on one target. A part takes the
// override keys the store accepts (its background is "bg"); a layer the
// prop its kit type draws; null where nothing would draw it.
export function styleProp(layer: Layer | null, part: boolean, key: StyleKey): string | null {
  if (key === "opacity") return "opacity";
  if (part) return key === "image" ? null : key === "background" ? "bg" : key;
  const type = typeof layer?.type === "string" ? layer.type : "";
  if (key === "image") return type === "image" || takesPicture(type) ? "src" : null;
  return lookProp(type, key);
}

const targetProp = (scene: Scene, t: Target, key: StyleKey): string | null => styleProp(t.part ? null : findLayer(scene.layers, t.id), t.part, key);

// offers: every target draws this key, so the control may be shown.
export const offers = (scene: Scene, targets: readonly Target[], key: StyleKey): boolean => targets.length > 0 && targets.every((t) => targetProp(scene, t, key) !== null);

export function styleOps(scene: Scene, targets: readonly Target[], key: StyleKey, value: Value): Op[] {
  return targets.flatMap((t): Op[] => {
    const prop = targetProp(scene, t, key);
    if (!prop) return [];
    if (t.part) return [{ op: "part", id: t.id, patch: { [prop]: value } }];
    if (prop === "opacity") return [{ op: "patch", id: t.id, patch: { opacity: value } }];
    return [{ op: "patch", id: t.id, patch: { props: { [prop]: value } } }];
  });
}

// readStyle: the value the targets share, MIXED when they differ.
export function readStyle(scene: Scene, targets: readonly Target[], key: StyleKey): Value | undefined | typeof MIXED {
  const parts = isObj(scene.parts) ? scene.parts : {};
  const values = targets.map((t) => {
    const prop = targetProp(scene, t, key);
    if (!prop) return undefined;
    if (t.part) {
      const p = parts[t.id];
      return isObj(p) ? p[prop] : undefined;
    }
    const layer = findLayer(scene.layers, t.id);
    if (!layer) return undefined;
    if (prop === "opacity") return layer.opacity;
    return isObj(layer.props) ? layer.props[prop] : undefined;
  });
  if (!values.length) return undefined;
  const first = JSON.stringify(values[0] ?? null);
  return values.every((v) => JSON.stringify(v ?? null) === first) ? (values[0] as Value | undefined) : MIXED;
}
