// What the canvas's keys, menus and tools do to the design: each command
// builds its ops from the scene as it stands when the queue reaches it.
import type { Box } from "@lumarel/scene";

import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { Op, Scene } from "../../bridge/types";
import { catalogItem, newLayer } from "../doc/catalog";
import { selectAll, slideOf, union, type Poster } from "../doc/geometry";
import { layerIds, newId } from "../doc/ids";
import { deleteOps, geometryOp, groupOps, layoutOps, lookOf, lookOps, ungroupOps, hideOps, isLocked, locate, lockOps, nudgeOps, restackOps, copyOps, type Geometry, type Restack } from "../doc/ops";
import { brandInfo, editAndSelect, photoLayer, pictureSize, place, posterOf, targetDesign } from "../doc/place";
import { edit, knownScene, loadScene, redo, undo } from "../doc/queue";
import { flipSelection } from "../doc/scene";
import { startTyping } from "../live";
import { setNotice, setSelected, useDesign } from "../store";
import type { Align, Tool } from "./keys";
import { useEdit } from "./store";

const design = () => useDesign.getState();



const selection = (): string[] => design().selected;

export const nudge = (designId: string, dx: number, dy: number) => {
  const ids = selection();
  if (ids.length) void edit(designId, (scene) => nudgeOps(scene, ids.filter((id) => !isLocked(scene, id)), dx, dy));
};

export const restack = (designId: string, how: Restack) => {
  const ids = selection();
  if (ids.length) void edit(designId, (scene) => restackOps(scene, ids, how));
};

export const flip = flipSelection;

export const hide = (designId: string) => {
  const ids = selection();
  if (ids.length) void edit(designId, (scene) => hideOps(scene, ids));
};

export const lock = (designId: string) => {
  const ids = selection();
  if (!ids.length) return;
  setSelected([]);
  void edit(designId, (scene) => lockOps(scene, ids));
};


const asMade = (g: { ops: Op[]; id: string | null }) => ({ ops: g.ops, ids: g.id ? [g.id] : [] });

export const GROUP_REFUSED = "Parts of the poster's code cannot be grouped. Ask Tamsel to group them.";

// Parts live in the poster's code, which only the agent rewrites; the
// scene read in the queue's turn tells them from layers.
const refusesParts = (designId: string, scene: Scene, ids: readonly string[]): boolean => {
  if (ids.every((id) => locate(scene, id))) return false;
  setNotice(designId, GROUP_REFUSED);
  return true;
};

export function group(designId: string): void {
  const ids = selection();
  if (!ids.length) return;
  void editAndSelect(designId, (scene) => (refusesParts(designId, scene, ids) ? { ops: [], ids: [] } : asMade(groupOps(scene, ids, layerIds(scene), (taken) => newId("Group", taken)))));
}

export function layout(designId: string, boxes: Box[]): void {
  const sel = new Set(selection());
  const chosen = boxes.filter((b) => sel.has(b.id));
  if (!chosen.length) return;
  void editAndSelect(designId, (scene) => (refusesParts(designId, scene, chosen.map((b) => b.id)) ? { ops: [], ids: [] } : asMade(layoutOps(scene, chosen, layerIds(scene), (taken) => newId("Layout", taken)))));
}

export function ungroup(designId: string): void {
  const ids = selection();
  if (ids.length !== 1) return;
  const scene = knownScene(designId);
  const children = scene ? ((locate(scene, ids[0])?.layer.children as { id: string }[] | undefined) ?? []).map((c) => c.id) : [];
  void edit(designId, (s) => ungroupOps(s, ids[0])).then(() => children.length && setSelected(children));
}

export const remove = (designId: string) => {
  const ids = selection();
  if (!ids.length) return;
  setSelected([]);
  void edit(designId, (scene) => deleteOps(scene, ids));
};

// alignMoves: each box to the selection's edge or centre line.
export function alignMoves(boxes: Box[], to: Align): Geometry[] {
  if (boxes.length < 2) return [];
  const u = union(boxes);
  return boxes
    .map((b) => {
      const x = to === "left" ? u.x : to === "centre" ? u.x + (u.w - b.w) / 2 : to === "right" ? u.x + u.w - b.w : b.x;
      const y = to === "top" ? u.y : to === "middle" ? u.y + (u.h - b.h) / 2 : to === "bottom" ? u.y + u.h - b.h : b.y;
      return { id: b.id, from: b, to: { ...b, x, y } };
    })
    .filter((g) => g.to.x !== g.from.x || g.to.y !== g.from.y);
}

export const align = (designId: string, boxes: Box[], to: Align) => {
  const moves = alignMoves(boxes, to);
  if (moves.length) void edit(designId, (scene) => moves.map((g) => geometryOp(scene, g)).filter((o): o is Op => o !== null));
};

// spaceDownMoves: the top and bottom boxes stay, the ones between them
// move so that the gaps down the selection are equal.
export function spaceDownMoves(boxes: Box[]): Geometry[] {
  if (boxes.length < 3) return [];
  const down = [...boxes].sort((a, b) => a.y - b.y || a.id.localeCompare(b.id));
  const first = down[0];
  const last = down[down.length - 1];
  const gap = (last.y + last.h - first.y - down.reduce((sum, b) => sum + b.h, 0)) / (down.length - 1);
  const moves: Geometry[] = [];
  let y = first.y + first.h + gap;
  for (const b of down.slice(1, -1)) {
    if (Math.abs(b.y - y) > 0.05) moves.push({ id: b.id, from: b, to: { ...b, y } });
    y += b.h + gap;
  }
  return moves;
}

export const spaceDown = (designId: string, boxes: Box[]) => {
  const moves = spaceDownMoves(boxes);
  if (moves.length) void edit(designId, (scene) => moves.map((g) => geometryOp(scene, g)).filter((o): o is Op => o !== null));
};

export function selectAllBoxes(designId: string, boxes: Box[]): void {
  const p = posterOf(designId);
  if (!p) return;
  const scene = knownScene(designId);
  setSelected(selectAll(p, boxes, (id) => isLocked(scene, id)));
}

export const undoDesign = () => void undo(targetDesign());
export const redoDesign = () => void redo(targetDesign());

// ---- copy, paste, duplicate ----

interface Copied {
  width: number;
  height: number;
  layers: Record<string, unknown>[];
}
let copied: Copied | null = null;

export function pasteLook(designId: string): void {
  const ids = selection();
  const source = copied?.layers[0];
  if (!source || !ids.length) return;
  const look = lookOf(source);
  void edit(designId, (scene) => lookOps(scene, ids, look));
}

export function copyLayers(designId: string): boolean {
  const scene = knownScene(designId);
  const p = posterOf(designId);
  if (!scene || !p) return false;
  const layers = selection()
    .map((id) => locate(scene, id)?.layer)
    .filter((l): l is Record<string, unknown> => !!l)
    .map((l) => structuredClone(l));
  if (!layers.length) return false;
  copied = { width: p.w, height: p.h, layers };
  return true;
}

export function cutLayers(designId: string): void {
  if (copyLayers(designId)) remove(designId);
}

export function duplicate(designId: string, boxes: Box[]): void {
  const sel = new Set(selection());
  const moves = boxes.filter((b) => sel.has(b.id)).map((b) => ({ id: b.id, from: b, to: { ...b, x: b.x + 24, y: b.y + 24 } }));
  copyMoves(designId, moves);
}

export function copyMoves(designId: string, moves: Geometry[]): void {
  void editAndSelect(designId, (scene) => copyOps(scene, moves));
}

// pastedLayers: copied layers scaled from their design's size to the
// target's (positions by width and height, sizes and text sizes by the
// smaller ratio), offset 24 px when the id is taken, with fresh ids.
export function pastedLayers(c: Copied, p: Poster, scene: Scene): Record<string, unknown>[] {
  const taken = layerIds(scene);
  const sx = p.w / c.width;
  const sy = p.h / c.height;
  const s = Math.min(sx, sy);
  return c.layers.map((l) => {
    const shift = taken.has(String(l.id)) ? 24 : 0;
    const id = newId(String(l.id), taken);
    taken.add(id);
    const f = (l.frame ?? {}) as Record<string, number>;
    const frame: Record<string, unknown> = { ...f };
    if (typeof f.x === "number") frame.x = Math.round(f.x * sx) + shift;
    if (typeof f.y === "number") frame.y = Math.round(f.y * sy) + shift;
    if (typeof f.w === "number") frame.w = Math.round(f.w * s);
    if (typeof f.h === "number") frame.h = Math.round(f.h * s);
    const props = { ...((l.props ?? {}) as Record<string, unknown>) };
    if (typeof props.size === "number") props.size = Math.round(props.size * s);
    return { ...l, id, frame, props };
  });
}

// insertItem adds a catalogue item to the target design.
// A new text starts typing once its box arrives.
export async function insertItem(itemId: string, at?: { x: number; y: number; w?: number; h?: number }, designId = targetDesign()): Promise<void> {
  const item = catalogItem(itemId);
  if (!item) return;
  const brand = item.id === "logo" ? await brandInfo() : {};
  const ids = await place(designId, (scene, p) => [newLayer(item, p, layerIds(scene), brand, at && at.w !== undefined ? { x: at.x, y: at.y, w: at.w, h: at.h ?? 0 } : at)]);
  if (ids.length && item.group === "Text") useEdit.setState({ typeNext: ids[0] });
}

export const toolItem: Record<Exclude<Tool, "select" | "hand">, string> = { text: "text", rect: "rect", ellipse: "ellipse", line: "line" };



const toBase64 = async (blob: Blob): Promise<string> => {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
};

// paste: a picture goes through PasteImage and is placed; else the page's
// own copied layers; else plain text as a body text.
export async function paste(data: DataTransfer | null): Promise<void> {
  const designId = targetDesign();
  try {
    const file = data ? [...data.files].find((f) => f.type.startsWith("image/")) : undefined;
    if (file) {
      const asset = await api.PasteImage(design().projectId, await toBase64(file));
      useDesign.setState((s) => ({ assets: [...s.assets, asset] }));
      const url = URL.createObjectURL(file);
      const size = await pictureSize(url);
      URL.revokeObjectURL(url);
      await place(designId, (scene, p) => [photoLayer(asset as never, size, p, layerIds(scene))]);
      return;
    }
    if (copied) {
      const c = copied;
      await place(designId, (scene, p) => pastedLayers(c, p, scene));
      return;
    }
    const text = data?.getData("text/plain")?.trim();
    if (text) {
      await place(designId, (scene, p) => {
        const layer = newLayer(catalogItem("body")!, p, layerIds(scene), {});
        return [{ ...layer, props: { ...(layer.props as object), text } }];
      });
    }
  } catch (e) {
    const first = design().picked[0] ?? designId;
    setNotice(first, errorText(e));
  }
}

// enter: a text starts typing, a photo goes in or out of crop mode, a
// group selects its first child.
export function enter(designId: string, boxes: Box[]): void {
  const sel = selection();
  if (sel.length !== 1) return;
  const box = boxes.find((b) => b.id === sel[0]);
  if (!box) return;
  if (box.text) {
    const p = posterOf(designId);
    if (p) startTyping(designId, box, slideOf(p, box));
    return;
  }
  if (isPhoto(box)) {
    useEdit.setState((s) => ({ crop: s.crop === box.id ? null : box.id }));
    return;
  }
  const child = boxes.find((b) => b.parent === box.id);
  if (child) setSelected([child.id]);
}

export const isPhoto = (b: Box): boolean => b.role === "image" || !!b.media;

// up: Escape leaves crop mode, else goes up one level.
export function up(boxes: Box[]): void {
  if (useEdit.getState().crop) {
    useEdit.setState({ crop: null });
    return;
  }
  const sel = selection();
  const parent = boxes.find((b) => b.id === sel[0])?.parent;
  setSelected(parent && boxes.some((b) => b.id === parent) ? [parent] : []);
}

export const ensureScene = (designId: string) => void loadScene(designId);





