// The design tab reads the design's scene itself: on opening, after any
// change of the design, and after its own edits.
import { useCallback, useEffect, useState } from "react";

import { api } from "../../bridge/bridge";
import type { Scene } from "../../bridge/types";
import { useEvent } from "../../bridge/events";
import { useDesign } from "../store";

export function useScene(designId: string): [Scene | null, () => void] {
  const projectId = useDesign((s) => s.projectId);
  const [scene, setScene] = useState<Scene | null>(null);
  const [n, setN] = useState(0);
  const reload = useCallback(() => setN((x) => x + 1), []);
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
  }, [projectId, designId, n]);
  useEvent("design:changed", (p) => {
    if (p.projectId === projectId && p.designId === designId) reload();
  });
  return [scene, reload];
}
