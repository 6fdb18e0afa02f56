// Plain words for what the agent is doing: plan entries shown only when
// they read as plain language, tool steps named by what they are for, and
// the small texts of the conversation's header.
import type { AgentEvent, PlanEntry } from "../../bridge/types";

const CODE_CHARS = /[/`$<>{}]/;
const FILE_WORD = /\.(tsx?|jsx?|json|md|svg|png|jpe?g|css|html)\b/i;
const CODE_WORDS = /\b(read|edit|write|bash|grep|glob|npm|node|tsx|json|file|folder|code|component|layer|mcp)\b/i;

// plainPlan tells whether a text can be shown to the person as it is.
export function plainPlan(text: string): boolean {
  return !CODE_CHARS.test(text) && !FILE_WORD.test(text) && !CODE_WORDS.test(text);
}

const STEPS: [(title: string, kind: string) => boolean, string][] = [
  // Underscores join words in "server__tool" titles, so they separate here.
  [(t) => /(^|[^a-z0-9])look([^a-z0-9]|$)/i.test(t) || /render_preview|render_check/i.test(t), "Checking how it looks"],
  [(t) => t.includes("ask_user"), "Asking you"],
  [(t) => t.includes("cutout"), "Cutting out the photo"],
  [(t) => t.includes("find_photo") || t.includes("save_photo"), "Finding photos"],
  [(t) => t.includes("WebSearch") || t.includes("WebFetch"), "Looking for ideas"],
  [(t) => /brand/i.test(t), "Working on the brand"],
  [(t) => /asset\/|assets\/|photo|image/i.test(t), "Working with your images"],
  [(_, k) => k === "read" || k === "search", "Looking at your project"],
  [(_, k) => k === "edit" || k === "execute", "Designing"],
  [(_, k) => k === "delete", "Tidying up"],
  [(_, k) => k === "move", "Arranging"],
  [(_, k) => k === "think", "Thinking it through"],
  [(_, k) => k === "fetch", "Looking for ideas"],
];

export const WORKING = "Working on it";

// plainStep names a tool step by the first rule that matches it.
export function plainStep(item: Pick<AgentEvent, "title" | "tool">): string {
  const title = item.title ?? "";
  const kind = item.tool ?? "";
  for (const [test, words] of STEPS) if (test(title, kind)) return words;
  return WORKING;
}

// workingLine: the plan entry in progress when it is plain wording, else
// the first step still running since the person's last message.
export function workingLine(plan: PlanEntry[], thread: AgentEvent[]): string {
  const current = plan.find((e) => e.status === "in_progress");
  if (current && plainPlan(current.content)) return current.content;
  let from = 0;
  for (let i = thread.length - 1; i >= 0; i--) {
    if (thread[i].kind === "user") {
      from = i + 1;
      break;
    }
  }
  for (let i = from; i < thread.length; i++) {
    const it = thread[i];
    if (it.kind === "tool" && (it.status === "running" || it.status === "pending")) return plainStep(it);
  }
  return WORKING;
}

// doneText is a finished turn's line: its summary unless it says no more
// than "done".
export function doneText(summary: string | undefined): string {
  const s = (summary ?? "").trim();
  return !s || /^done\.?$/i.test(s) ? "Done" : s;
}

// finished tells a turn that did its work from one stopped or declined:
// only the first earns a check.
export function finished(summary: string | undefined): boolean {
  return !/^(stopped\b|the agent declined)/i.test((summary ?? "").trim());
}

const tokens = (n: number) => (n >= 1000 ? `${Math.round(n / 1000)}k` : String(n));

export interface Ring {
  label: string; // the tooltip
  percent: number;
  tone: "normal" | "amber" | "red";
}

// ring is the context ring's reading of the agent's usage.
export function ring(usage: { used: number; size: number }): Ring {
  const share = usage.size > 0 ? usage.used / usage.size : 0;
  const percent = Math.round(share * 100);
  return {
    label: `Context: ${tokens(usage.used)} of ${tokens(usage.size)} tokens`,
    percent,
    tone: share > 0.9 ? "red" : share > 0.75 ? "amber" : "normal",
  };
}

// age is how long ago an earlier thread changed: minutes (at least one)
// under an hour, hours under a day, else days.
export function age(updatedAt: string, now: number): string {
  const t = Date.parse(updatedAt);
  const ms = Number.isNaN(t) ? 0 : Math.max(0, now - t);
  const min = Math.floor(ms / 60_000);
  if (min < 60) return `${Math.max(1, min)}m`;
  const h = Math.floor(min / 60);
  if (h < 24) return `${h}h`;
  return `${Math.floor(h / 24)}d`;
}

export type Dot = "green" | "blue" | "yellow" | "red" | "grey";

// statusDot is the header's dot and its tooltip.
export function statusDot(state: string, running: boolean): { tone: Dot; label: string } {
  const label = running ? "Working" : state === "ready" ? "Ready" : state.replaceAll("_", " ");
  let tone: Dot = "grey";
  if (running || state === "running") tone = "blue";
  else if (state === "ready") tone = "green";
  else if (state === "starting" || state === "checking") tone = "yellow";
  else if (state === "crashed" || state === "error") tone = "red";
  return { tone, label };
}

// modelName drops any bracketed part of a model's name.
export const modelName = (name: string): string => name.replace(/\s*[([][^)\]]*[)\]]/g, "").trim();
