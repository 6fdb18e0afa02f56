// What the conversation does: events into the thread (batched per display
// frame), sending a prompt with its refusals, answers, stopping, threads,
// and the model menus.
import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { AgentEvent, AgentStatus, Prompt } from "../../bridge/types";
import { toastError } from "../../shell/toast";
import { reloadDue } from "../live";
import { session } from "../session";
import { useDesign } from "../store";
import { merge, type Item } from "./merge";

const get = useDesign.getState;
const set = useDesign.setState;

// ---- events into the thread ----

// Streaming sends many small events a second: they are merged once per
// display frame. The timer covers a window that draws no frames.
export function queueEvent(ev: AgentEvent): void {
  const ses = session();
  ses.events.push(ev);
  if (ses.late) return;
  ses.frame = requestAnimationFrame(flushEvents);
  ses.late = setTimeout(flushEvents, 250);
}

export function flushEvents(): void {
  const ses = session();
  cancelAnimationFrame(ses.frame);
  if (ses.late) clearTimeout(ses.late);
  ses.late = null;
  if (!ses.events.length) return;
  const events = ses.events;
  ses.events = [];
  set((s) => merge(s, events, ses.index));
}

function addItem(item: AgentEvent): void {
  flushEvents();
  const { index } = session();
  set((s) => merge(s, [item], index));
}

// addDone adds a line of the page's own, such as an undone turn, after
// what the agent has said so far.
let pageLines = 0;
export function addDone(summary: string): void {
  addItem({ kind: "done", id: `page-${++pageLines}`, summary });
}

// clearThread starts the thread over on the page; the agent's own
// conversation is not touched.
export function clearThread(): void {
  flushEvents();
  set({ thread: [], plan: [], running: false, turn: null });
  reloadDue();
}

// ---- sending ----

export const ACTIONS = [{ id: "catch-brand", label: "Catch my brand", hint: "Attach 3 to 5 of your posters; Lumarel learns your brand" }] as const;
export const MAX_IMAGES = 6;

export const REFUSE_BRAND = "Attach 3 to 5 of your posters first (the paperclip, or paste or drop them), then send Catch my brand.";
export const REFUSE_STARTING = "Tamsel is still starting. Send again in a moment.";
export const REFUSE_UNCONNECTED = "Tamsel isn't connected yet. Connect it in Settings, then send again.";
export const REFUSE_SEND = "Your message didn't reach Tamsel. Try again.";

export const actionLabel = (id: string): string => ACTIONS.find((a) => a.id === id)?.label ?? "";

// refusal is why a prompt cannot go out yet, or null.
export function refusal(p: { action: string; images: string[]; status: AgentStatus }): string | null {
  if (p.action === "catch-brand" && p.images.length < 2) return REFUSE_BRAND;
  const state = p.status.state;
  if (state === "ready" || state === "running") return null;
  if (state === "checking" || state === "setting_up" || state === "starting") return REFUSE_STARTING;
  return p.status.detail || REFUSE_UNCONNECTED;
}

// sendTarget is the design a prompt goes to: the one on screen when picked,
// else the first picked, else the one on screen.
export function sendTarget(picked: string[], onScreen: string): string {
  if (picked.includes(onScreen) || !picked.length) return onScreen;
  return picked[0];
}

export function promptRecord(p: {
  text: string;
  images: string[];
  selected: string[];
  mode: Prompt["mode"];
  picked: string[];
  action: string;
  brand: string;
}): Prompt {
  const prompt: Prompt = { text: p.text, images: p.images, layerIds: p.selected, mode: p.mode };
  if (p.picked.length >= 2) prompt.designIds = p.picked;
  if (p.action) prompt.action = p.action;
  if (p.brand) prompt.brand = p.brand;
  return prompt;
}

// Refusals are items named by their time; two in one millisecond must not
// merge into one.
function refuse(message: string, text: string, images: string[]): void {
  const ses = session();
  ses.lastRefusal = Math.max(Date.now(), ses.lastRefusal + 1);
  set({ draft: text, images, targets: [] });
  addItem({ kind: "error", id: `send-${ses.lastRefusal}`, message });
}

export const canSend = (s: { running: boolean; draft: string; action: string }): boolean => !s.running && (s.draft.trim() !== "" || s.action !== "");

export async function send(): Promise<void> {
  const s = get();
  if (!canSend(s)) return;
  const text = s.draft.trim() || actionLabel(s.action);
  const why = refusal(s);
  if (why) {
    refuse(why, s.draft, s.images);
    return;
  }
  const designId = sendTarget(s.picked, s.designId);
  const prompt = promptRecord({ ...s, text });
  set({ draft: "", images: [], action: "", brand: "", composer: false, targets: s.picked.length ? s.picked : [designId] });
  try {
    await api.Send(s.projectId, designId, prompt);
  } catch (e) {
    refuse(errorText(e, REFUSE_SEND), s.draft, s.images);
  }
}

// addImages keeps at most six pictures.
export function addImages(urls: string[]): void {
  set((s) => ({ images: [...s.images, ...urls].slice(0, MAX_IMAGES) }));
}

export function readImages(files: Iterable<File>): void {
  const images = [...files].filter((f) => f.type.startsWith("image/"));
  void Promise.all(
    images.map(
      (f) =>
        new Promise<string>((resolve) => {
          const r = new FileReader();
          r.onload = () => resolve(typeof r.result === "string" ? r.result : "");
          r.onerror = () => resolve("");
          r.readAsDataURL(f);
        }),
    ),
  ).then((urls) => addImages(urls.filter(Boolean)));
}

// ---- answers, stop, threads, model ----

// answer marks a question answered with the line the person sees and
// hands the answers to the agent; a refused answer leaves the form open.
export async function answer(id: string, answers: Record<string, string>, line: string): Promise<void> {
  const mark = (answered: string | undefined) => set((s) => ({ thread: s.thread.map((it) => (it.id === id ? { ...it, answered } : it)) }));
  flushEvents();
  mark(line);
  try {
    await api.Answer(id, answers);
  } catch (e) {
    // Nobody waits for it any more (its turn was stopped): it folds as the
    // back end's own end of it would.
    if (errorText(e).startsWith(NOT_PENDING)) {
      set((s) => ({ thread: s.thread.map((it) => (it.id === id ? { ...it, answered: undefined, status: "ended" } : it)) }));
      return;
    }
    mark(undefined);
    toastError(e);
  }
}

const NOT_PENDING = "no pending question";

export function stop(): void {
  api.Stop().catch(toastError);
}

// replaying is true while an earlier thread's history streams in; its user
// messages start no turn.
export const replaying = (): boolean => session().resuming > 0;

export async function resumeThread(sessionId: string): Promise<void> {
  clearThread();
  const ses = session();
  ses.resuming++;
  try {
    await api.ResumeSession(get().projectId, sessionId);
  } catch (e) {
    toastError(e);
  } finally {
    flushEvents();
    ses.resuming--;
  }
}

export function setModel(id: string): void {
  set((s) => ({ status: { ...s.status, model: id } }));
  api.SetModel(id).catch(() => {});
}

export function setThought(id: string): void {
  set((s) => ({ status: { ...s.status, thought: id } }));
  api.SetThought(id).catch(() => {});
}

export type { Item };
