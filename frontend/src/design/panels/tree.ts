// The layer tree as the Layers tab shows and reorders it.
import { isObj, type CodeNode, type Layer } from "@lumarel/scene";

export interface Row {
  key: string; // unique in the tree: a part may carry a layer's id
  id: string;
  name: string;
  kind: string; // "component", "layout", "group", the layer's type, or the part's role
  part: boolean;
  hidden: boolean;
  locked: boolean;
  group: boolean;
  children: Row[] | null; // a list only where rows may be dropped in
}

export function layerKind(l: Layer): string {
  const props = isObj(l.props) ? l.props : {};
  if (l.type === "group" && props.component) return "component";
  if (l.type === "group" && props.layout) return "layout";
  return l.type || "layer";
}

export function layerRows(layers: readonly Layer[]): Row[] {
  return layers.flatMap((l) => {
    if (!l.id) return [];
    const group = l.type === "group";
    const kids = layerRows(l.children ?? []);
    return [{ key: l.id, id: l.id, name: l.name || l.id, kind: layerKind(l), part: false, hidden: !!l.hidden, locked: !!l.locked, group, children: group ? kids : kids.length ? kids : null }];
  });
}

// partRows: the parts of the poster's code, kinds from the frame's roles.
export function partRows(nodes: readonly CodeNode[], parts: Record<string, unknown>, roles: ReadonlyMap<string, string>): Row[] {
  return nodes.map((n) => {
    const p = parts[n.id];
    const kids = partRows(n.children, parts, roles);
    return { key: "part:" + n.id, id: n.id, name: n.name || n.id, kind: roles.get(n.id) ?? "block", part: true, hidden: isObj(p) && p.hidden === true, locked: false, group: false, children: kids.length ? kids : null };
  });
}

// canDropInto: rows go into groups or the top list, never among or into
// the parts that follow the layers there.
export function canDropInto(parent: Row | null, index: number, topLayers: number): boolean {
  if (!parent) return index <= topLayers;
  return parent.group && !parent.part;
}

// rowAt: the layer that a drop at index among the rows of a list goes
// before (null: the end); layers without an id have no row.
export function rowAt(list: readonly Layer[], index: number): string | null {
  return list.filter((l) => l.id)[index]?.id ?? null;
}

// indexBefore: the place in a list just before that layer, or the end
// when it is not there (any more).
export function indexBefore(list: readonly Layer[], id: string | null): number {
  const i = id === null ? -1 : list.findIndex((l) => l.id === id);
  return i < 0 ? list.length : i;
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

// moveLayers moves several layers at once, in the order they stand in the
// tree, to lie together just before the layer before (null: the end) in
// parent; a layer inside another one that moves goes along with it. Null
// when none is there or the move is not allowed.
export function moveLayers(layers: readonly Layer[], ids: readonly string[], parent: string | null, before: string | null): Layer[] | null {
  const want = new Set(ids);
  const order: string[] = [];
  const walk = (ls: readonly Layer[]) => {
    for (const l of ls) {
      if (l.id && want.has(l.id)) order.push(l.id);
      else walk(l.children ?? []);
    }
  };
  walk(layers);
  if (!order.length) return null;
  const into = parent === null ? layers : find(layers as Layer[], parent)?.children ?? [];
  // A drop before one of the moving layers lands before the next one that stays.
  let anchor = before;
  if (anchor !== null && want.has(anchor)) {
    const i = into.findIndex((l) => l.id === anchor);
    anchor = into.slice(i + 1).find((l) => l.id && !want.has(l.id))?.id ?? null;
  }
  let tree: Layer[] | null = layers as Layer[];
  for (const id of order) {
    const list: readonly Layer[] = parent === null ? tree : find(tree, parent)?.children ?? [];
    tree = moveLayer(tree, id, parent, indexBefore(list, anchor));
    if (!tree) return null;
  }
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
