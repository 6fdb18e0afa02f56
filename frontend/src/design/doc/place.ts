// Placing new layers on a design: where inserts go, a picture dropped
// onto the image layer under the point or centred there, saved components,
// and dropped files.
import { findLayer, type Box } from "@lumarel/scene";

import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { fileURL } from "../../bridge/files";
import type { Brand, Op, Scene } from "../../bridge/types";
import { showDesign } from "../designs";
import { setNotice, setSelected, useDesign } from "../store";
import { spotFor, type BrandInfo } from "./catalog";
import type { Poster } from "./geometry";
import { instanceChildId, layerIds, newId } from "./ids";
import { locate } from "./ops";
import { edit, knownScene, loadScene } from "./queue";

const design = () => useDesign.getState();

// imageUnder answers the smallest image layer box that holds the point.
export function imageUnder(boxes: readonly Box[], x: number, y: number, isImage: (id: string) => boolean): Box | null {
  let best: Box | null = null;
  for (const b of boxes) {
    if (b.kind !== "layer" || !isImage(b.id)) continue;
    if (x < b.x || y < b.y || x > b.x + b.w || y > b.y + b.h) continue;
    if (!best || b.w * b.h < best.w * best.h) best = b;
  }
  return best;
}

// A picture dropped on an image layer replaces its picture and resets its
// crop position.
export const replacePictureOp = (layerId: string, assetId: string): Op => ({ op: "patch", id: layerId, patch: { props: { src: assetId, pos: null } } });


// brandOf answers the brand's name and its first logo file (the light one,
// else the one for dark grounds) as a project path.
export function brandOf(brand: Brand | null): BrandInfo {
  if (!brand) return {};
  const file = brand.logo?.light?.file || brand.logo?.dark?.file || "";
  return {
    ...(file ? { logo: file.startsWith("brand/") ? file : `brand/${file}` } : {}),
    ...(brand.name ? { name: brand.name } : {}),
  };
}

// brandInfo is brandOf the project's brand, read first when the page has
// not read it yet.
export async function brandInfo(): Promise<BrandInfo> {
  const { brandDoc, projectId } = design();
  if (brandDoc || !projectId) return brandOf(brandDoc);
  try {
    const read = await api.Brand(projectId);
    if (design().projectId === projectId) useDesign.setState({ brandDoc: read });
    return brandOf(read);
  } catch {
    // Unread, the brand gives no logo: the insert draws the stand-in.
    return {};
  }
}

// The design inserts and undo go to: the one picked design, else the one
// on screen.
export function targetDesign(): string {
  const s = design();
  return s.picked.length === 1 ? s.picked[0] : s.designId;
}

export function posterOf(designId: string): Poster | null {
  const d = design().designs.find((x) => x.id === designId);
  return d ? { w: d.width, h: d.height, frames: Math.max(1, d.frames) } : null;
}

// editAndSelect runs a change that makes layers, and answers (and
// selects) those of them that exist once it is done.
export async function editAndSelect(designId: string, build: (scene: Scene) => { ops: Op[]; ids: string[] }): Promise<string[]> {
  let ids: string[] = [];
  await edit(designId, (scene) => {
    const made = build(scene);
    ids = made.ids;
    return made.ops;
  });
  const scene = knownScene(designId);
  const there = ids.filter((id) => scene && locate(scene, id));
  if (there.length) setSelected(there);
  return there;
}

// place adds the layers build makes, puts their design on screen with
// them selected and the panels open, and answers their ids.
export async function place(designId: string, build: (scene: Scene, p: Poster) => Record<string, unknown>[]): Promise<string[]> {
  const p = posterOf(designId);
  if (!p) return [];
  const ids = await editAndSelect(designId, (scene) => {
    const layers = build(scene, p);
    return { ops: layers.map((layer) => ({ op: "add", layer }) as Op), ids: layers.map((l) => String(l.id)) };
  });
  if (!ids.length) return ids;
  showDesign(designId);
  useDesign.setState((s) => ({ panels: { ...s.panels, left: true, right: true }, leftTab: "layers", rightTab: "design" }));
  setSelected(ids);
  return ids;
}

// photoLayer: a picture as an image layer, 0.6 W wide and as high as its
// proportions make it, centred on the point or placed like any insert.
export function photoLayer(asset: { id: string; name?: string; path?: string }, size: { w: number; h: number } | null, p: Poster, taken: ReadonlySet<string>, at?: { x: number; y: number }): Record<string, unknown> {
  const file = (asset.name ?? asset.path ?? asset.id).split("/").pop() ?? asset.id;
  const name = file.replace(/\.[^.]*$/, "") || "Photo";
  const w = Math.round(0.6 * p.w);
  const h = Math.round(size && size.w > 0 ? (w * size.h) / size.w : 0.75 * w);
  return { id: newId(name, taken), type: "image", name, props: { src: asset.id, fit: "cover" }, frame: { ...spotFor(p, w, h, at), w, h } };
}

export function pictureSize(url: string): Promise<{ w: number; h: number } | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ w: img.naturalWidth, h: img.naturalHeight });
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

// placePhoto places an image asset like any insert.
export async function placePhoto(asset: { id: string; name?: string }, at?: { x: number; y: number }, designId = targetDesign()): Promise<void> {
  // An asset's id is its project-relative path.
  const url = fileURL(design().projectId, asset.id);
  const size = url ? await pictureSize(url) : null;
  await place(designId, (scene, p) => [photoLayer(asset, size, p, layerIds(scene), at)]);
}

// instanceLayer: a saved component as a group whose children carry ids
// made from the instance's id and their own.
export function instanceLayer(c: Record<string, unknown>, p: Poster, taken: ReadonlySet<string>): Record<string, unknown> {
  const name = String(c.name ?? c.id ?? "Component");
  const id = newId(name, taken);
  const layers = Array.isArray(c.layers) ? (c.layers as Record<string, unknown>[]) : [];
  const w = typeof c.w === "number" ? c.w : undefined;
  const h = typeof c.h === "number" ? c.h : undefined;
  return {
    id,
    type: "group",
    name,
    props: { component: c.id },
    frame: { ...spotFor(p, w, h), ...(w ? { w } : {}), ...(h ? { h } : {}) },
    children: layers.map((l) => ({ ...structuredClone(l), id: instanceChildId(id, String(l.id)) })),
  };
}

export async function insertComponent(c: Record<string, unknown>, designId = targetDesign()): Promise<void> {
  await place(designId, (scene, p) => [instanceLayer(c, p, layerIds(scene))]);
}

// dropPicture gives an image asset to the smallest image layer under the
// point, resetting its crop position, or places it centred there.
export async function dropPicture(designId: string, asset: { id: string; name?: string }, at: { x: number; y: number }): Promise<void> {
  const scene = await loadScene(designId);
  const hit = imageUnder(design().boxes[designId] ?? [], at.x, at.y, (id) => findLayer(scene?.layers, id)?.type === "image");
  if (!hit) return placePhoto(asset, at, designId);
  await edit(designId, () => [replacePictureOp(hit.id, asset.id)]);
  setSelected([hit.id]);
}

// dropFiles adds dropped files to the assets. The first picture among them,
// dropped on the poster, goes there; anything else shows the assets.
export async function dropFiles(designId: string, paths: string[], at: { x: number; y: number }): Promise<void> {
  try {
    const added = (await api.UploadAssets(design().projectId, paths)) ?? [];
    useDesign.setState((s) => ({ assets: [...s.assets, ...added] }));
    const first = added.find((x) => x.kind === "image");
    const p = posterOf(designId);
    const inside = !!p && at.x >= 0 && at.y >= 0 && at.x <= p.w * p.frames && at.y <= p.h;
    if (first && inside) await dropPicture(designId, first, at);
    else if (added.length) useDesign.setState((s) => ({ panels: { ...s.panels, left: true }, leftTab: "assets" }));
  } catch (e) {
    setNotice(designId, errorText(e));
  }
}
