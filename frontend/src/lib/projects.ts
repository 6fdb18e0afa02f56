// The projects page's ordering and search.
import type { Project } from "../bridge/types";
import { timeOf } from "./time";

// When a project was last opened, else last edited: the stored times are
// compared as instants, since their texts differ in offset and fraction.
function lastUse(p: Project): number {
  const opened = timeOf(p.openedAt);
  if (Number.isFinite(opened)) return opened;
  const edited = timeOf(p.updatedAt);
  return Number.isFinite(edited) ? edited : -Infinity;
}

// sortProjects answers the projects newest first; unreadable times go last.
export function sortProjects<P extends Project>(list: readonly P[]): P[] {
  return list
    .map((p) => ({ p, t: lastUse(p) }))
    .sort((a, b) => (a.t === b.t ? 0 : a.t < b.t ? 1 : -1))
    .map((x) => x.p);
}

// matching keeps the projects whose name holds the search text, ignoring
// case; an empty search keeps them all.
export function matching<P extends { name: string }>(list: readonly P[], query: string): P[] {
  const q = query.trim().toLocaleLowerCase();
  if (!q) return [...list];
  return list.filter((p) => p.name.toLocaleLowerCase().includes(q));
}

export function quoted(name: string): string {
  return `"${name}"`;
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}
