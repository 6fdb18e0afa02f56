// Scene edits from the panels. A whole-scene "set" is built from the scene
// read in the edit chain's turn, never from a copy kept on the page nor
// one read before the chain reached it, so neither an agent's change nor
// an edit queued just before is written over.
import type { Op, Scene } from "../../bridge/types";
import { useDesign } from "../store";
import { flipOps } from "./ops";
import { edit } from "./queue";

export function editLayers(designId: string, build: (scene: Scene) => Op[]): Promise<void> {
  return edit(designId, build);
}

export function setWholeScene(designId: string, change: (scene: Scene) => Scene): Promise<void> {
  return edit(designId, (fresh) => [{ op: "set", scene: change(fresh) }], { fresh: true });
}

// flipSelection mirrors the selected layers across or down.
export function flipSelection(designId: string, axis: "flipX" | "flipY"): void {
  const ids = useDesign.getState().selected;
  if (ids.length) void edit(designId, (scene) => flipOps(scene, ids, axis));
}
