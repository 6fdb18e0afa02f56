// The layer tree as the Layers tab shows and reorders it.
import { isObj, type Layer } from "@lumarel/scene";

export interface Row {
  id: string;
  name: string;
  kind: string; // "component", "layout", "group", the layer's type, or the part's role
  depth: number;
  part: boolean;
  hidden: boolean;
  locked: boolean;
  group: boolean;
}

export function layerKind(l: Layer): string {
  const props = isObj(l.props) ? l.props : {};
  if (l.type === "group" && props.component) return "component";
  if (l.type === "group" && props.layout) return "layout";
  return l.type || "layer";
}

export function layerRows(layers: readonly Layer[], depth = 0): Row[] {
  return layers.flatMap((l) => {
    if (!l.id) return [];
    const row: Row = { id: l.id, name: l.name || l.id, kind: layerKind(l), depth, part: false, hidden: !!l.hidden, locked: !!l.locked, group: l.type === "group" };
    return [row, ...layerRows(l.children ?? [], depth + 1)];
  });
}

// moveLayer answers the tree with the layer moved into parent (null: the
// top) at index, or null when the move is not allowed: the target is no
// group, or the layer would go inside itself.
export function moveLayer(layers: readonly Layer[], id: string, parent: string | null, index: number): Layer[] | null {
  const tree: Layer[] = structuredClone(layers as Layer[]);
  const taken = take(tree, id);
  if (!taken) return null;
  let into: Layer[];
  if (parent === null) into = tree;
  else {
    const p = find(tree, parent);
    if (!p || p.type !== "group") return null;
    p.children ??= [];
    into = p.children;
  }
  if (parent !== null && find([taken.layer], parent)) return null;
  // An index past the layer's old place in the same list shifts by one.
  const i = taken.from === into && taken.index < index ? index - 1 : index;
  into.splice(Math.max(0, Math.min(into.length, i)), 0, taken.layer);
  return tree;
}

function find(layers: Layer[], id: string): Layer | null {
  for (const l of layers) {
    if (l.id === id) return l;
    const hit = find(l.children ?? [], id);
    if (hit) return hit;
  }
  return null;
}

function take(layers: Layer[], id: string): { layer: Layer; from: Layer[]; index: number } | null {
  const i = layers.findIndex((l) => l.id === id);
  if (i >= 0) return { layer: layers.splice(i, 1)[0], from: layers, index: i };
  for (const l of layers) {
    const hit = take(l.children ?? [], id);
    if (hit) return hit;
  }
  return null;
}

// parentOf answers the id of a layer's group (null at the top) and its index.
export function placeOf(layers: readonly Layer[], id: string, parent: string | null = null): { parent: string | null; index: number } | null {
  for (let i = 0; i < layers.length; i++) {
    if (layers[i].id === id) return { parent, index: i };
    const hit = placeOf(layers[i].children ?? [], id, layers[i].id ?? null);
    if (hit) return hit;
  }
  return null;
}

// renamed: Enter saves the trimmed name; an empty name keeps the old one.
export const renamed = (old: string, typed: string): string => typed.trim() || old;
