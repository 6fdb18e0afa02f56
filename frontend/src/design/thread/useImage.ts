import { useMemo } from "react";

import { fileURL } from "../../bridge/files";
import { useDesign } from "../store";
import { imageSource } from "./format";

// useImage maps a picture address to one the page may load, or "".
export function useImage(): (src: string | undefined) => string {
  const projectId = useDesign((s) => s.projectId);
  const live = useDesign((s) => s.live);
  return useMemo(() => {
    const origins: string[] = [];
    for (const a of Object.values(live)) {
      try {
        if (a) origins.push(new URL(a).origin);
      } catch {
        // not an address
      }
    }
    return (src) => imageSource(src, origins, (p) => fileURL(projectId, p));
  }, [projectId, live]);
}
