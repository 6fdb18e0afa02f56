// The design tab and the layers tab read the design's scene themselves: on
// opening, once the canvas draws a newer version of the design, and after
// the page's own edits. An agent's change that the canvas holds back until
// the turn ends is held back here too, so the panels list what is drawn.
import { useCallback, useEffect, useState } from "react";

import { api } from "../../bridge/bridge";
import type { Scene } from "../../bridge/types";
import { useEvent } from "../../bridge/events";
import { knownScene } from "../doc/queue";
import { drawnVersion } from "../live";
import { useDesign } from "../store";

export function useScene(designId: string): [Scene | null, () => void] {
  const projectId = useDesign((s) => s.projectId);
  const drawn = useDesign((s) => drawnVersion(s, designId));
  const [scene, setScene] = useState<Scene | null>(null);
  const [n, setN] = useState(0);
  const refetch = useCallback(() => setN((x) => x + 1), []);
  // After the page's own edit the edit queue holds the scene the back end
  // wrote: shown at once, the panels never fall back to the scene from
  // before the edit while it is read again.
  const reload = useCallback(() => {
    const known = knownScene(designId);
    if (known) setScene(known);
    refetch();
  }, [designId, refetch]);
  useEffect(() => {
    let live = true;
    if (!projectId || !designId) return;
    api.Scene(projectId, designId).then(
      (doc) => live && setScene(doc?.scene ?? null),
      () => live && setScene(null),
    );
    return () => {
      live = false;
    };
  }, [projectId, designId, n, drawn]);
  // The page's own writes do not reload the frames; the canvas shows them
  // at once through its scene message.
  useEvent("design:changed", (p) => {
    if (p.own && p.projectId === projectId && p.designId === designId) refetch();
  });
  return [scene, reload];
}
