// Components from the design tab: make one from the selection, push an
// instance's changes to it, reset or detach an instance.
import { findLayer, type Box } from "@lumarel/scene";

import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { Op, Scene } from "../../bridge/types";
import { setNotice, setSelected, useDesign } from "../store";
import { instanceChildId, layerIds, newId } from "../doc/ids";
import { knownScene } from "../doc/queue";
import { boundsOf, componentId, componentRecord, recordFromInstance, type Bounds } from "./components";
import { editLayers } from "../doc/scene";
import { placeOf } from "./tree";

export const PARTS_REFUSED = "Parts of the poster's code cannot become a component. Ask Tamsel to rebuild them as layers.";

type Json = Record<string, unknown>;

const rectOf = (id: string, scene: Scene, boxes: readonly Box[]): Bounds | null => {
  const b = boxes.find((x) => x.id === id && x.kind === "layer");
  if (b) return { x: b.x, y: b.y, w: b.w, h: b.h };
  const f = findLayer(scene.layers, id)?.frame;
  return f && typeof f.x === "number" && typeof f.y === "number" ? { x: f.x, y: f.y, w: f.w ?? 0, h: f.h ?? 0 } : null;
};

// replaceOps removes the selected layers and adds the instance where the
// first of them was.
export function replaceOps(scene: Scene, ids: readonly string[], instance: Json): Op[] {
  const first = placeOf(scene.layers as never, ids[0]);
  const before = ids.filter((id) => {
    const p = placeOf(scene.layers as never, id);
    return p && first && p.parent === first.parent && p.index < first.index;
  }).length;
  const add: Op = { op: "add", layer: instance, ...(first?.parent ? { parent: first.parent } : {}), index: (first?.index ?? 0) - before };
  return [...ids.map((id): Op => ({ op: "remove", id })), add];
}

export async function createComponent(designId: string, ids: string[], name: string, scene: Scene, boxes: readonly Box[]): Promise<void> {
  const projectId = useDesign.getState().projectId;
  const layers = ids.map((id) => findLayer(scene.layers, id));
  if (layers.some((l) => !l)) return setNotice(designId, PARTS_REFUSED);
  const rects = ids.map((id) => rectOf(id, scene, boxes));
  if (rects.some((r) => !r)) return;
  const b = boundsOf(rects as Bounds[]);
  try {
    const existing = (await api.Components(projectId)) ?? [];
    const id = componentId(name, existing.map((c) => String(c.id)));
    const record = componentRecord(id, name, layers as Json[], b);
    await api.SaveComponent(projectId, record);
    let instId = "";
    await editLayers(designId, (fresh) => {
      instId = newId(String(record.name), layerIds(fresh));
      const instance = {
        id: instId,
        type: "group",
        name: record.name,
        frame: { x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.w), h: Math.round(b.h) },
        props: { component: id },
        children: (record.layers as Json[]).map((l) => ({ ...l, id: instanceChildId(instId, String(l.id)) })),
      };
      return replaceOps(fresh, ids, instance);
    });
    // Selected once the instance is really there.
    if (instId && findLayer(knownScene(designId)?.layers, instId)) setSelected([instId]);
  } catch (e) {
    setNotice(designId, errorText(e));
  }
}

export async function pushComponent(designId: string, instance: Json, box: Box | null): Promise<void> {
  const projectId = useDesign.getState().projectId;
  try {
    const record = recordFromInstance(instance, box);
    await api.SaveComponent(projectId, record);
    await api.SyncComponent(projectId, String(record.id));
  } catch (e) {
    setNotice(designId, errorText(e));
  }
}

export async function resetInstance(designId: string, componentId: string): Promise<void> {
  try {
    await api.SyncComponent(useDesign.getState().projectId, componentId);
  } catch (e) {
    setNotice(designId, errorText(e));
  }
}

export const detach = (designId: string, id: string): Promise<void> => editLayers(designId, () => [{ op: "patch", id, patch: { props: { component: null } } }]);
