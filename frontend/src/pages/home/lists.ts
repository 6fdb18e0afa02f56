// The projects and the trash on the projects page: read on start, read
// again on "projects:changed" (a burst of events is one read, and reads
// never overlap), and changed in place by the page's own actions.
import { useCallback, useEffect, useRef, useState } from "react";

import { api, on } from "../../bridge/bridge";
import type { Project, Trashed } from "../../bridge/types";
import { sortProjects } from "../../lib/projects";
import { serialReader, type Reader } from "../../lib/reader";
import { toastError } from "../../shell/toast";

// Events come in bursts (a thumbnail redrawn per project); one read serves
// a burst.
export const CHANGED_DELAY_MS = 250;

export interface Lists {
  projects: Project[] | null; // null while the first read runs
  trash: Trashed[];
}

export interface ListsHandle extends Lists {
  change(fn: (l: { projects: Project[]; trash: Trashed[] }) => { projects: Project[]; trash: Trashed[] }): void;
  reload(): void;
}

export function useProjectLists(): ListsHandle {
  const [lists, setLists] = useState<Lists>({ projects: null, trash: [] });
  const first = useRef(true);

  const reader = useRef<Reader | null>(null);

  useEffect(() => {
    const r = serialReader(async () => {
      const loud = first.current;
      first.current = false;
      const [p, t] = await Promise.allSettled([api.Projects(), api.TrashedProjects()]);
      // The first read shows its failures; later ones keep what is shown.
      if (loud && p.status === "rejected") toastError(p.reason);
      else if (loud && t.status === "rejected") toastError(t.reason);
      return () =>
        setLists((old) => ({
          projects: p.status === "fulfilled" ? sortProjects(p.value ?? []) : loud ? [] : old.projects,
          trash: t.status === "fulfilled" ? (t.value ?? []) : old.trash,
        }));
    }, CHANGED_DELAY_MS);
    reader.current = r;
    r.now();
    const off = on("projects:changed", () => r.soon());
    return () => {
      off();
      r.stop();
    };
  }, []);

  const change = useCallback<ListsHandle["change"]>((fn) => {
    reader.current?.stale();
    setLists((old) => fn({ projects: old.projects ?? [], trash: old.trash }));
  }, []);
  const reload = useCallback(() => reader.current?.now(), []);
  return { ...lists, change, reload };
}
