// The edit queue and undo history of every design. Changes of one design
// run strictly one after another, failures included; designs do not wait
// for each other. Undo and redo send the whole scene back, so they run only
// while the scene on disk is still the page's own last one.
import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { Op, Scene } from "../../bridge/types";
import { reloadDesigns } from "../actions";
import { sendPreview, sendScene } from "../frames";
import { setNotice, useDesign } from "../store";
import { changesLayout } from "./ops";
import { useEdit, type History } from "./store";

export const HISTORY_MAX = 100;
export const PULLED_BACK = "Brought back onto the poster. A layer can hang off the edge, not leave it.";
export const CHANGED_MEANWHILE = "This design changed meanwhile. Try again.";

// record: a new edit's before text; the same text twice in a row is kept
// once, the oldest goes past the cap, and redo is gone.
export function record(h: History, before: string): History {
  const past = h.past[h.past.length - 1] === before ? h.past : [...h.past, before].slice(-HISTORY_MAX);
  return { past, future: [] };
}

// The last known scene of each design, kept as the back end wrote it.
const scenes = new Map<string, Scene>();
const queues = new Map<string, Promise<void>>();

export const knownScene = (designId: string): Scene | undefined => scenes.get(designId);

// forgetScene drops the cached scene only: the next edit reads it again.
export function forgetScene(designId: string): void {
  scenes.delete(designId);
}

// dropScene forgets a design's scene after a change that was not the
// page's own, and fences its history there: undoing past someone else's
// change would silently take it back.
export function dropScene(designId: string): void {
  scenes.delete(designId);
  useEdit.setState((s) => {
    if (!s.history[designId]) return s;
    const history = { ...s.history };
    delete history[designId];
    return { history };
  });
}

export function resetEdits(): void {
  scenes.clear();
  useEdit.setState({ history: {} });
}

async function readScene(designId: string): Promise<Scene | null> {
  const doc = await api.Scene(useDesign.getState().projectId, designId);
  return doc?.scene ?? null;
}

export async function loadScene(designId: string): Promise<Scene | null> {
  const known = scenes.get(designId);
  if (known) return known;
  const scene = await readScene(designId);
  if (scene) scenes.set(designId, scene);
  return scene;
}

export interface Change {
  ops: Op[];
  record?: boolean; // false: not an undo step
  pulledBack?: boolean;
}

function applied(designId: string, scene: Scene, notice: string | null, layout: boolean): void {
  scenes.set(designId, scene);
  sendScene(designId, scene);
  setNotice(designId, notice);
  if (layout) void reloadDesigns();
}

function failed(designId: string, e: unknown): void {
  sendPreview(designId, []);
  setNotice(designId, errorText(e));
}

function chain(designId: string, step: () => Promise<void>): Promise<void> {
  const next = (queues.get(designId) ?? Promise.resolve()).then(step, step);
  queues.set(designId, next);
  return next;
}

// edit queues one change of a design: build gets the current scene and
// answers the ops (or a change with its flags).
export function edit(designId: string, build: (scene: Scene) => Op[] | Change): Promise<void> {
  return chain(designId, async () => {
    const projectId = useDesign.getState().projectId;
    try {
      const scene = await loadScene(designId);
      if (!scene) return;
      const built = build(scene);
      const change: Change = Array.isArray(built) ? { ops: built } : built;
      if (!change.ops.length) {
        sendPreview(designId, []);
        return;
      }
      const result = await api.EditScene(projectId, designId, change.ops);
      if (change.record !== false) {
        useEdit.setState((s) => ({ history: { ...s.history, [designId]: record(s.history[designId] ?? { past: [], future: [] }, result.before) } }));
      }
      applied(designId, result.scene, change.pulledBack ? PULLED_BACK : null, changesLayout(change.ops));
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
  return chain(designId, async () => {
    const h = useEdit.getState().history[designId];
    if (!h?.[from].length) return;
    try {
      const current = await readScene(designId);
      const known = scenes.get(designId);
      if (!current || (known && !same(current, known))) {
        dropScene(designId);
        if (current) scenes.set(designId, current);
        setNotice(designId, CHANGED_MEANWHILE);
        return;
      }
      const text = h[from][h[from].length - 1];
      const result = await api.EditScene(useDesign.getState().projectId, designId, [{ op: "set", scene: JSON.parse(text) as Scene }]);
      const to = from === "past" ? "future" : "past";
      useEdit.setState((s) => {
        const was = s.history[designId] ?? h;
        return {
          history: {
            ...s.history,
            [designId]: { ...was, [from]: was[from].slice(0, -1), [to]: [...was[to], result.before] } as History,
          },
        };
      });
      applied(designId, result.scene, null, true);
    } catch (e) {
      failed(designId, e);
    }
  });
}

export const undo = (designId: string): Promise<void> => step(designId, "past");
export const redo = (designId: string): Promise<void> => step(designId, "future");
