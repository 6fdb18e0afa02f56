// The turn: it starts with a prompt's "user" event, notes the designs that
// change while it runs (their reloads wait for its end when Watch live is
// off), settles once design events go quiet after it, and ends in a review
// that the person keeps or undoes. Writes that arrive after a turn ended
// (an agent that ignored Stop) open a review of their own, whose Undo goes
// back to just before them, keeping the person's edits since the turn.
import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import type { Design } from "../bridge/types";
import { toastError } from "../shell/toast";
import { applyDesigns, reloadDesigns } from "./designs";
import { reload, reloadDue } from "./live";
import { session } from "./session";
import { useDesign, type Reveal, type Turn } from "./store";
import { addDone } from "./thread/actions";

const get = useDesign.getState;
const set = useDesign.setState;

// startTurn opens a turn on the designs the prompt aimed at, else the one
// on screen.
export function startTurn(): void {
  session().prompted = true;
  const s = get();
  const targets = s.targets.length ? s.targets : s.designId ? [s.designId] : [];
  set({ running: true, reveal: null, turn: { targets, existing: s.designs.map((d) => d.id), changed: [] } });
}

// endTurn runs the reloads that waited and settles towards the review.
export function endTurn(): void {
  set({ running: false });
  reloadDue();
  settleLater();
}

// changed handles outside changes of designs: during a turn they are noted
// for its review, and with Watch live off their reloads wait for its end.
export function changed(designIds: string[], note: boolean): void {
  const s = get();
  // The turn stays open for late changes until its review is decided.
  if (note && s.turn) {
    const fresh = designIds.filter((d) => !s.turn!.changed.includes(d));
    if (fresh.length) set({ turn: { ...s.turn, changed: [...s.turn.changed, ...fresh] } });
    designActivity();
  } else if (note && !s.running && session().prompted && !undoEcho(designIds)) {
    // An agent that goes on after Stop or after its turn ended: its writes
    // are a change of their own, reviewed with Undo, never silent.
    const turn = { targets: designIds, existing: s.designs.map((d) => d.id), changed: designIds };
    lateTurns.add(turn);
    set({ turn });
    settleLater();
  }
  if (s.running && !s.watchLive) {
    set({ due: [...s.due, ...designIds.filter((d) => !s.due.includes(d))] });
    return;
  }
  reload(designIds);
}

// Turns and reviews of late writes only: a late write that joins a turn's
// review still on the bar is undone with it, back to the prompt.
const lateTurns = new WeakSet<Turn>();
const lateReveals = new WeakSet<Reveal>();

// An Undo's own writes come back from the watcher as outside changes; for
// this long after an Undo put a design back, its changes are taken as that
// echo rather than a late write of the agent's.
export const UNDO_ECHO_MS = 5000;

function undoEcho(designIds: string[]): boolean {
  const now = Date.now();
  return designIds.every((d) => now - (session().undone.get(d) ?? -Infinity) < UNDO_ECHO_MS);
}

// The watcher reports a change a little after it is written, and the design
// list is read afterwards: the review waits until design events have been
// quiet this long after the turn, then reads the list.
export const SETTLE_MS = 250;

function settleLater(): void {
  const s = session();
  if (s.settle) clearTimeout(s.settle);
  s.settle = setTimeout(() => void decide(), SETTLE_MS);
}

// designActivity puts the review off while changes still arrive.
export function designActivity(): void {
  if (session().settle) settleLater();
}

// review: designs listed now that were not at the start were created;
// changed ones exclude those.
export function review(turn: Turn, now: string[]): Reveal {
  const created = now.filter((id) => !turn.existing.includes(id));
  const changed = turn.changed.filter((id) => turn.existing.includes(id) && !created.includes(id));
  return { changed, created, failed: [] };
}

async function decide(): Promise<void> {
  session().settle = null;
  const { turn, projectId } = get();
  if (!turn) return;
  let designs: Design[] = get().designs;
  try {
    designs = (await api.Designs(projectId)) ?? [];
    if (get().projectId !== projectId) return;
    applyDesigns(designs);
  } catch (e) {
    toastError(e);
  }
  if (get().turn !== turn) return; // a new turn or thread began meanwhile
  const open = get().reveal;
  const r = joined(open, review(turn, designs.map((d) => d.id)));
  if (lateTurns.has(turn) && (!open || lateReveals.has(open))) lateReveals.add(r);
  set({ turn: null, reveal: r.changed.length || r.created.length ? r : null });
}

// joined adds a late change to a review still on the bar: both go back to
// the same undo point, so one Undo takes back both.
function joined(open: Reveal | null, r: Reveal): Reveal {
  if (!open) return r;
  const add = (a: string[], b: string[]) => [...a, ...b.filter((id) => !a.includes(id))];
  const created = add(open.created, r.created);
  return { changed: add(open.changed, r.changed).filter((id) => !created.includes(id)), created, failed: open.failed };
}

// A design still under its default name is called by the project's name,
// the one the person gave.
const DEFAULT_NAME = "Untitled";
function nameOf(designs: Design[], id: string, project: string): string {
  const name = designs.find((d) => d.id === id)?.name ?? "";
  if (name && name !== DEFAULT_NAME) return name;
  return project || name || id;
}

function turnText(verbs: [string, string], r: Pick<Reveal, "changed" | "created">, designs: Design[], project: string): string {
  const part = (verb: string, ids: string[]) => (ids.length === 1 ? `${verb} ${nameOf(designs, ids[0], project)}` : `${verb} ${ids.length} posters`);
  const out: string[] = [];
  if (r.changed.length) out.push(part(verbs[0], r.changed));
  if (r.created.length) out.push(part(out.length ? verbs[1].toLowerCase() : verbs[1], r.created));
  return out.join(", ");
}

export const reviewText = (r: Reveal, designs: Design[], project = ""): string => turnText(["Updated", "added"], r, designs, project);

// undoneText is the thread's line after an Undo: what was put back.
export const undoneText = (r: Pick<Reveal, "changed" | "created">, designs: Design[], project = ""): string =>
  turnText(["Undid the changes to", "Removed"], r, designs, project);

export const failureText = (designs: Design[], f: Reveal["failed"][number], project = ""): string => `${nameOf(designs, f.designId, project)}: ${f.error}`;

// undoTurn puts back every changed design and deletes every created one;
// what fails stays on the bar with its reason, so Undo can be tried again.
export async function undoTurn(): Promise<void> {
  const { reveal, projectId } = get();
  if (!reveal) return;
  const failed: Reveal["failed"] = [];
  const run = async (ids: string[], op: (p: string, d: string) => Promise<void>) => {
    for (const id of ids) {
      try {
        await op(projectId, id);
      } catch (e) {
        failed.push({ designId: id, error: errorText(e) });
      }
    }
  };
  // Names are read before a removed design leaves the list.
  const { designs, project } = get();
  // Marked before the writes: the watcher may report them before the call returns.
  for (const id of reveal.changed) session().undone.set(id, Date.now());
  const late = lateReveals.has(reveal);
  await run(reveal.changed, late ? api.UndoLateWrite : api.RestoreDesign);
  await run(reveal.created, api.DeleteDesign);
  if (get().projectId !== projectId) return;
  const left = (ids: string[]) => ids.filter((id) => failed.some((f) => f.designId === id));
  const done = (ids: string[]) => ids.filter((id) => !failed.some((f) => f.designId === id));
  const undone = { changed: done(reveal.changed), created: done(reveal.created) };
  if (undone.changed.length || undone.created.length) addDone(undoneText(undone, designs, project?.name ?? ""));
  const rest = failed.length ? { changed: left(reveal.changed), created: left(reveal.created), failed } : null;
  if (rest && late) lateReveals.add(rest);
  set({ reveal: rest });
  await reloadDesigns();
}

export const keepTurn = (): void => set({ reveal: null });
