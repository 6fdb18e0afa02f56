// The scene edit ops that hand changes make. A box is either a scene layer
// (ops "patch", "add", "move", "remove") or a part of a code poster (op
// "part" with offsets over the code's own place).
import type { Op, Scene } from "../../bridge/types";
import { copyId, layerIds } from "./ids";
import { averageGap, round1, type Rect } from "./geometry";

type Json = Record<string, unknown>;

export interface Located {
  layer: Json;
  parent: string | null; // null: the top level
  index: number;
  siblings: Json[];
}

const list = (v: unknown): Json[] => (Array.isArray(v) ? (v as Json[]) : []);

// locate finds a layer at any depth with its parent and place.
export function locate(scene: Scene, id: string): Located | null {
  const walk = (siblings: Json[], parent: string | null): Located | null => {
    for (let i = 0; i < siblings.length; i++) {
      const l = siblings[i];
      if (l?.id === id) return { layer: l, parent, index: i, siblings };
      const hit = walk(list(l?.children), String(l?.id));
      if (hit) return hit;
    }
    return null;
  };
  return walk(list(scene.layers), null);
}

const frameOf = (l: Json): Json => (l.frame && typeof l.frame === "object" ? (l.frame as Json) : {});
const num = (v: unknown, d = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : d);
const partOf = (scene: Scene, id: string): Json => {
  const parts = scene.parts && typeof scene.parts === "object" ? (scene.parts as Json) : {};
  const p = parts[id];
  return p && typeof p === "object" ? (p as Json) : {};
};

export const TEXT_KINDS = new Set(["kit:Headline", "kit:Sub", "kit:Eyebrow", "kit:Body", "kit:Stat", "kit:Price", "kit:List"]);
export const isTextKind = (l: Json | null | undefined): boolean => !!l && TEXT_KINDS.has(String(l.type));

export const isLocked = (scene: Scene | undefined, id: string): boolean => !!(scene && locate(scene, id)?.layer.locked);

// Zero offsets are cleared rather than stored.
const orNull = (v: number): number | null => (Math.abs(v) < 1e-9 ? null : round1(v));

// A change of one box's geometry: where it was and where it goes (poster
// px), its turn, and the text size factor when a text was scaled.
export interface Geometry {
  id: string;
  from: Rect & { rotate?: number };
  to: Rect & { rotate?: number };
  scale?: number;
}

// geometryOp: "patch" of a layer's frame (its own frame moved by the
// change of the box), or "part" with the changed offsets of a part.
export function geometryOp(scene: Scene, g: Geometry): Op | null {
  const dx = g.to.x - g.from.x;
  const dy = g.to.y - g.from.y;
  const turned = (g.to.rotate ?? 0) !== (g.from.rotate ?? 0);
  const found = locate(scene, g.id);
  if (found) {
    const f = frameOf(found.layer);
    const frame: Json = { x: round1(num(f.x) + dx), y: round1(num(f.y) + dy) };
    if (f.w !== undefined || Math.abs(g.to.w - g.from.w) > 0.5) frame.w = round1(num(f.w, g.from.w) + g.to.w - g.from.w);
    const text = isTextKind(found.layer);
    if (f.h !== undefined || (!text && Math.abs(g.to.h - g.from.h) > 0.5)) frame.h = round1(num(f.h, g.from.h) + g.to.h - g.from.h);
    if (f.rotate !== undefined || turned) frame.rotate = orNull(g.to.rotate ?? 0);
    const patch: Json = { frame };
    if (g.scale && g.scale !== 1 && text) {
      const props = (found.layer.props ?? {}) as Json;
      if (typeof props.size === "number") patch.props = { size: round1(props.size * g.scale) };
    }
    return { op: "patch", id: g.id, patch };
  }
  const p = partOf(scene, g.id);
  const patch: Json = {};
  if (dx) patch.dx = orNull(num(p.dx) + dx);
  if (dy) patch.dy = orNull(num(p.dy) + dy);
  if (Math.abs(g.to.w - g.from.w) > 0.5) patch.w = round1(g.to.w);
  if (Math.abs(g.to.h - g.from.h) > 0.5) patch.h = round1(g.to.h);
  if (turned) patch.rotate = orNull(g.to.rotate ?? 0);
  return Object.keys(patch).length ? { op: "part", id: g.id, patch } : null;
}

// copyOps: Alt-drag copies the layers to the new place, each right after
// its source in the same parent, and leaves the sources where they were.
export function copyOps(scene: Scene, moves: Geometry[]): { ops: Op[]; ids: string[] } {
  const taken = layerIds(scene);
  const ops: Op[] = [];
  const ids: string[] = [];
  for (const g of moves) {
    const found = locate(scene, g.id);
    if (!found) continue;
    const id = copyId(g.id, taken);
    taken.add(id);
    const moved = geometryOp(scene, g) as unknown as { patch: { frame: Json } };
    const copy: Json = { ...structuredClone(found.layer), id, name: `${String(found.layer.name ?? g.id)} copy`, frame: { ...frameOf(found.layer), ...moved.patch.frame } };
    if (Array.isArray(copy.children)) copy.children = renumber(copy.children as Json[], taken);
    const op: Op = { op: "add", layer: copy, index: found.index + 1 };
    if (found.parent) op.parent = found.parent;
    ops.push(op);
    ids.push(id);
  }
  return { ops, ids };
}

// A copied group's children need ids of their own too.
function renumber(children: Json[], taken: Set<string>): Json[] {
  return children.map((c) => {
    const id = copyId(String(c.id), taken);
    taken.add(id);
    return { ...c, id, ...(Array.isArray(c.children) ? { children: renumber(c.children as Json[], taken) } : {}) };
  });
}

// nudgeOps moves each box by the step.
export function nudgeOps(scene: Scene, ids: string[], dx: number, dy: number): Op[] {
  const ops: Op[] = [];
  for (const id of ids) {
    const found = locate(scene, id);
    if (found) {
      const f = frameOf(found.layer);
      // The axis not moved keeps its value exactly.
      const at = (v: unknown, d: number) => (d ? round1(num(v) + d) : num(v));
      ops.push({ op: "patch", id, patch: { frame: { x: at(f.x, dx), y: at(f.y, dy) } } });
    } else {
      const p = partOf(scene, id);
      const patch: Json = {};
      if (dx) patch.dx = orNull(num(p.dx) + dx);
      if (dy) patch.dy = orNull(num(p.dy) + dy);
      ops.push({ op: "part", id, patch });
    }
  }
  return ops;
}

export type Restack = "forward" | "backward" | "front" | "back";

// restackOps: a part's z by one or to 999/-999; a layer "move" within its
// parent, nothing when its place would not change.
export function restackOps(scene: Scene, ids: string[], how: Restack): Op[] {
  const ops: Op[] = [];
  for (const id of ids) {
    const found = locate(scene, id);
    if (!found) {
      const z = num(partOf(scene, id).z);
      const next = how === "forward" ? z + 1 : how === "backward" ? z - 1 : how === "front" ? 999 : -999;
      ops.push({ op: "part", id, patch: { z: orNull(next) } });
      continue;
    }
    const last = found.siblings.length - 1;
    const index = how === "forward" ? Math.min(last, found.index + 1) : how === "backward" ? Math.max(0, found.index - 1) : how === "front" ? last : 0;
    if (index === found.index) continue;
    const op: Op = { op: "move", id, index } as Op;
    if (found.parent) (op as { parent?: string }).parent = found.parent;
    ops.push(op);
  }
  return ops;
}

export function flipOps(scene: Scene, ids: string[], axis: "flipX" | "flipY"): Op[] {
  return ids.map((id) => {
    const found = locate(scene, id);
    if (found) return { op: "patch", id, patch: { frame: { [axis]: frameOf(found.layer)[axis] ? null : true } } };
    return { op: "part", id, patch: { [axis]: partOf(scene, id)[axis] ? null : true } };
  });
}

// hideOps toggles: when every box is hidden they all show again.
export function hideOps(scene: Scene, ids: string[]): Op[] {
  const hidden = (id: string) => (locate(scene, id)?.layer ?? partOf(scene, id)).hidden === true;
  const value = ids.every(hidden) ? null : true;
  return ids.map((id) => (locate(scene, id) ? { op: "patch", id, patch: { hidden: value } } : { op: "part", id, patch: { hidden: value } }));
}

export function lockOps(scene: Scene, ids: string[]): Op[] {
  const layers = ids.filter((id) => locate(scene, id));
  const value = layers.every((id) => locate(scene, id)!.layer.locked === true) ? null : true;
  return layers.map((id) => ({ op: "patch", id, patch: { locked: value } }));
}

// deleteOps removes layers; a part of a code poster is hidden instead.
export function deleteOps(scene: Scene, ids: string[]): Op[] {
  return ids.map((id) => (locate(scene, id) ? { op: "remove", id } : { op: "part", id, patch: { hidden: true } }));
}

export function guidesOf(scene: Scene): { x: number[]; y: number[] } {
  const g = (scene.guides ?? {}) as Json;
  const nums = (v: unknown) => (Array.isArray(v) ? v.filter((n): n is number => typeof n === "number") : []);
  return { x: nums(g.x), y: nums(g.y) };
}

// guideOp adds a guide on one axis; the op carries both lists.
export function guideOp(scene: Scene, axis: "x" | "y", at: number): Op {
  const g = guidesOf(scene);
  return { op: "guides", scene: { ...g, [axis]: [...g[axis], round1(at)] } };
}

// Ops that change which layers exist or where they sit: the design list
// is read again after them.
export const changesLayout = (ops: Op[]): boolean => ops.some((o) => o.op === "add" || o.op === "remove" || o.op === "move");

// styleOps sets one look prop (colour, text size, alignment) on layers'
// props or parts' overrides; null clears it.
export function styleOps(scene: Scene, ids: string[], key: "color" | "size" | "align", value: string | number | null): Op[] {
  return ids.map((id) => (locate(scene, id) ? { op: "patch", id, patch: { props: { [key]: value } } } : { op: "part", id, patch: { [key]: value } }));
}

// sizeOf: a box's text size, from its layer's props or its part override.
export function sizeOf(scene: Scene, id: string): number | null {
  const found = locate(scene, id);
  const v = found ? ((found.layer.props ?? {}) as Json).size : partOf(scene, id).size;
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

// nextSize: one step of 8 % of the size, at least 1.
export function nextSize(size: number, dir: 1 | -1): number {
  return Math.max(1, round1(size + dir * Math.max(1, size * 0.08)));
}

// groupOps puts layers of one parent into a new group over their union,
// where the lowest of them stood; their frames become the group's own.
export function groupOps(scene: Scene, ids: string[], taken: ReadonlySet<string>, newGroupId: (taken: ReadonlySet<string>) => string, inOrder = false): { ops: Op[]; id: string | null } {
  const found = ids.map((id) => locate(scene, id)).filter((f): f is Located => f !== null);
  if (found.length < 2 || found.some((f) => f.parent !== found[0].parent)) return { ops: [], id: null };
  const lowest = Math.min(...found.map((f) => f.index));
  if (!inOrder) found.sort((a, b) => a.index - b.index);
  const frames = found.map((f) => frameOf(f.layer));
  const x = Math.min(...frames.map((f) => num(f.x)));
  const y = Math.min(...frames.map((f) => num(f.y)));
  const right = Math.max(...frames.map((f) => num(f.x) + num(f.w)));
  const bottom = Math.max(...frames.map((f) => num(f.y) + num(f.h)));
  const id = newGroupId(taken);
  const add: Op = { op: "add", layer: { id, type: "group", name: "Group", frame: { x: round1(x), y: round1(y), w: round1(right - x), h: round1(bottom - y) }, children: [] }, index: lowest };
  if (found[0].parent) add.parent = found[0].parent;
  const ops: Op[] = [add];
  found.forEach((f, i) => {
    const fr = frameOf(f.layer);
    ops.push({ op: "move", id: String(f.layer.id), parent: id, index: i });
    ops.push({ op: "patch", id: String(f.layer.id), patch: { frame: { x: round1(num(fr.x) - x), y: round1(num(fr.y) - y) } } });
  });
  return { ops, id };
}

// ungroupOps puts a group's children where the group stood, in place on
// the poster, and removes the group.
export function ungroupOps(scene: Scene, id: string): Op[] {
  const found = locate(scene, id);
  if (!found || found.layer.type !== "group") return [];
  const g = frameOf(found.layer);
  const children = list(found.layer.children);
  const ops: Op[] = [];
  children.forEach((c, i) => {
    const fr = frameOf(c);
    const move = { op: "move", id: String(c.id), index: found.index + 1 + i } as Op;
    if (found.parent) (move as { parent?: string }).parent = found.parent;
    ops.push(move);
    ops.push({ op: "patch", id: String(c.id), patch: { frame: { x: round1(num(fr.x) + num(g.x)), y: round1(num(fr.y) + num(g.y)) } } });
  });
  ops.push({ op: "remove", id });
  return ops;
}

// layoutOps frames the selection as a row when it spreads more across
// than down (the bounds less the widest item, against the bounds less
// the tallest) and as a column otherwise, children in their order along
// it, the gap their mean gap.
export function layoutOps(scene: Scene, boxes: (Rect & { id: string })[], taken: ReadonlySet<string>, newGroupId: (taken: ReadonlySet<string>) => string): { ops: Op[]; id: string | null } {
  if (boxes.length < 2) return { ops: [], id: null };
  const spread = (k: "x" | "y", s: "w" | "h") => Math.max(...boxes.map((b) => b[k] + b[s])) - Math.min(...boxes.map((b) => b[k])) - Math.max(...boxes.map((b) => b[s]));
  const dir = spread("x", "w") > spread("y", "h") ? "row" : "column";
  const along = [...boxes].sort((a, b) => (dir === "row" ? a.x - b.x : a.y - b.y));
  const made = groupOps(scene, along.map((b) => b.id), taken, newGroupId, true);
  if (!made.id) return made;
  const add = made.ops[0] as { layer: Json };
  add.layer.props = { layout: { dir, gap: averageGap(boxes, dir), align: "start" } };
  return made;
}

// A layer's look: its colours, font and weight, and its opacity, shadow,
// blur and blend. Parts take the same keys in their overrides.
const LOOK_PROPS = ["color", "bg", "font", "weight"];
const LOOK_FIELDS = ["opacity", "shadow", "blur", "blend"];

export interface Look {
  props: Json;
  fields: Json;
}

export function lookOf(layer: Json): Look {
  const props = (layer.props ?? {}) as Json;
  const pick = (from: Json, keys: string[]) => Object.fromEntries(keys.filter((k) => from[k] !== undefined).map((k) => [k, structuredClone(from[k])]));
  return { props: pick(props, LOOK_PROPS), fields: pick(layer, LOOK_FIELDS) };
}

// lookOps puts a copied look on layers and parts; a look key the target
// has and the source lacks is cleared, so the result looks like the source.
export function lookOps(scene: Scene, ids: string[], look: Look): Op[] {
  const merged = (had: Json, keys: string[], want: Json) =>
    Object.fromEntries(keys.filter((k) => want[k] !== undefined || had[k] !== undefined).map((k) => [k, want[k] ?? null]));
  const ops: Op[] = [];
  for (const id of ids) {
    const found = locate(scene, id);
    if (found) {
      const has = lookOf(found.layer);
      const patch: Json = merged(has.fields, LOOK_FIELDS, look.fields);
      const props = merged(has.props, LOOK_PROPS, look.props);
      if (Object.keys(props).length) patch.props = props;
      if (Object.keys(patch).length) ops.push({ op: "patch", id, patch });
      continue;
    }
    const keys = [...LOOK_PROPS, ...LOOK_FIELDS].filter((k) => k !== "blend");
    const patch = merged(partOf(scene, id), keys, { ...look.props, ...look.fields });
    if (Object.keys(patch).length) ops.push({ op: "part", id, patch });
  }
  return ops;
}
