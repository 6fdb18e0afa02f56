// Scene edits from the panels. A whole-scene "set" is built from the scene
// read right before it, never from a copy kept on the page, so an agent's
// change made meanwhile is not written over.
import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { Op, Scene } from "../../bridge/types";
import { edit } from "../edit";
import { setNotice, useDesign } from "../store";

export function editLayers(designId: string, build: (scene: Scene) => Op[]): Promise<void> {
  return edit(designId, build);
}

export async function setWholeScene(designId: string, change: (scene: Scene) => Scene): Promise<void> {
  let fresh: Scene | null;
  try {
    fresh = (await api.Scene(useDesign.getState().projectId, designId))?.scene ?? null;
  } catch (e) {
    setNotice(designId, errorText(e));
    return;
  }
  if (!fresh) return;
  const next = change(fresh);
  return edit(designId, () => [{ op: "set", scene: next }]);
}
