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

// A first read begun before the page is drawn (the landing begins it while
// it asks for the agent), so that the page's first drawing has its cards.
let ahead: Promise<Lists | null> | null = null;
let aheadRead: Lists | null = null;

// readListsAhead begins that read; it answers null when either list
// failed, and the page then makes its own first read, which says why.
export function readListsAhead(): Promise<Lists | null> {
  ahead ??= Promise.all([api.Projects(), api.TrashedProjects()]).then(
    ([p, t]) => (aheadRead = { projects: sortProjects(p ?? []), trash: t ?? [] }),
    () => null,
  );
  return ahead;
}

// The read begun ahead, once it is done: the one drawing of the page in
// the landing's document starts from it.
const readAhead = (): Lists | null => aheadRead;

const same = (a: Lists, b: Lists) => JSON.stringify(a) === JSON.stringify(b);

export function useProjectLists(): ListsHandle {
  const [start] = useState(readAhead);
  const [lists, setLists] = useState<Lists>(start ?? { projects: null, trash: [] });
  const first = useRef(!start);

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
        setLists((old) => {
          const next = {
            projects: p.status === "fulfilled" ? sortProjects(p.value ?? []) : loud ? [] : old.projects,
            trash: t.status === "fulfilled" ? (t.value ?? []) : old.trash,
          };
          // The same lists draw nothing again.
          return same(next, old) ? old : next;
        });
    }, CHANGED_DELAY_MS);
    reader.current = r;
    // Lists read ahead are read again once the page is drawn, for a change
    // announced before the page listened.
    if (start) r.soon();
    else r.now();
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
