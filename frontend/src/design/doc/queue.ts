// The edit chain, scene cache and undo history of every design, kept in
// the open project's session. Changes of one design run strictly one after
// another, failures included; designs do not wait for each other. Undo and
// redo send the whole scene back, so they run only while the scene on disk
// is still the page's own last one.
import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { Op, Scene } from "../../bridge/types";
import { reloadDesigns } from "../designs";
import { sendPreview, sendScene } from "../frames";
import { session, type DesignSession, type History } from "../session";
import { setNotice, useDesign } from "../store";
import { changesLayout } from "./ops";

export const HISTORY_MAX = 100;
export const PULLED_BACK = "Brought back onto the poster. A layer can hang off the edge, not leave it.";
export const CHANGED_MEANWHILE = "This design changed meanwhile. Try again.";

// record: a new edit's before text; the same text twice in a row is kept
// once, the oldest goes past the cap, and redo is gone.
export function record(h: History, before: string): History {
  const past = h.past[h.past.length - 1] === before ? h.past : [...h.past, before].slice(-HISTORY_MAX);
  return { past, future: [] };
}

export const knownScene = (designId: string): Scene | undefined => session().scenes.get(designId);

// forgetScene drops the cached scene only: the next edit reads it again.
export function forgetScene(designId: string): void {
  session().scenes.delete(designId);
}

// dropScene forgets a design's scene after a change that was not the
// page's own, and fences its history there: undoing past someone else's
// change would silently take it back.
export function dropScene(designId: string, s: DesignSession = session()): void {
  s.scenes.delete(designId);
  delete s.history[designId];
}

export const historyOf = (designId: string): History | undefined => session().history[designId];

async function readScene(designId: string): Promise<Scene | null> {
  const doc = await api.Scene(useDesign.getState().projectId, designId);
  return doc?.scene ?? null;
}

export async function loadScene(designId: string, s: DesignSession = session()): Promise<Scene | null> {
  const known = s.scenes.get(designId);
  if (known) return known;
  const scene = await readScene(designId);
  if (scene) s.scenes.set(designId, scene);
  return scene;
}

export interface Change {
  ops: Op[];
  record?: boolean; // false: not an undo step
  pulledBack?: boolean;
}

function applied(s: DesignSession, designId: string, scene: Scene, notice: string | null, layout: boolean): void {
  s.scenes.set(designId, scene);
  sendScene(designId, scene);
  setNotice(designId, notice);
  if (layout) void reloadDesigns();
}

function failed(designId: string, e: unknown): void {
  sendPreview(designId, []);
  setNotice(designId, errorText(e));
}

// chain runs step after the design's earlier changes, with the session
// they were queued in: a change outlives a project left meanwhile, its
// scene and history do not reach the next one.
function chain(designId: string, step: (s: DesignSession) => Promise<void>): Promise<void> {
  const s = session();
  const run = () => step(s);
  const next = (s.chains.get(designId) ?? Promise.resolve()).then(run, run);
  s.chains.set(designId, next);
  return next;
}

// edit queues one change of a design: build gets the current scene and
// answers the ops (or a change with its flags). fresh reads the scene from
// disk in its turn instead of using the one kept here, for changes that
// send the whole scene back.
export function edit(designId: string, build: (scene: Scene) => Op[] | Change, opts: { fresh?: boolean } = {}): Promise<void> {
  return chain(designId, async (s) => {
    const projectId = useDesign.getState().projectId;
    try {
      const scene = opts.fresh ? await readScene(designId) : await loadScene(designId, s);
      if (!scene) return;
      const built = build(scene);
      const change: Change = Array.isArray(built) ? { ops: built } : built;
      if (!change.ops.length) {
        sendPreview(designId, []);
        return;
      }
      const result = await api.EditScene(projectId, designId, change.ops);
      if (change.record !== false) s.history[designId] = record(s.history[designId] ?? { past: [], future: [] }, result.before);
      applied(s, designId, result.scene, change.pulledBack ? PULLED_BACK : null, changesLayout(change.ops));
    } catch (e) {
      failed(designId, e);
    }
  });
}

const same = (a: Scene, b: Scene): boolean => JSON.stringify(a) === JSON.stringify(b);

// step takes the previous (undo) or next (redo) scene text and sends it as
// the whole scene. The scene is read again first: when it is not the one
// this page last wrote, the history ends there and nothing is sent.
function step(designId: string, from: "past" | "future"): Promise<void> {
  return chain(designId, async (s) => {
    const h = s.history[designId];
    if (!h?.[from].length) return;
    try {
      const current = await readScene(designId);
      const known = s.scenes.get(designId);
      if (!current || (known && !same(current, known))) {
        dropScene(designId, s);
        if (current) s.scenes.set(designId, current);
        setNotice(designId, CHANGED_MEANWHILE);
        return;
      }
      const text = h[from][h[from].length - 1];
      const result = await api.EditScene(useDesign.getState().projectId, designId, [{ op: "set", scene: JSON.parse(text) as Scene }]);
      const to = from === "past" ? "future" : "past";
      const was = s.history[designId] ?? h;
      s.history[designId] = { ...was, [from]: was[from].slice(0, -1), [to]: [...was[to], result.before] } as History;
      applied(s, designId, result.scene, null, true);
    } catch (e) {
      failed(designId, e);
    }
  });
}

export const undo = (designId: string): Promise<void> => step(designId, "past");
export const redo = (designId: string): Promise<void> => step(designId, "future");
