// The conversation as the agent reports it: events merged into thread
// items by id, and the items the thread shows.
import type { AgentEvent, PlanEntry } from "../../bridge/types";

// A thread item; a question also remembers the line it was answered with.
export type Item = AgentEvent & { answered?: string };

export interface Usage {
  used: number;
  size: number;
}

export interface Talk {
  thread: Item[];
  plan: PlanEntry[];
  commands: unknown[];
  usage: Usage | null;
}

// Index maps item ids to their place in one thread array. Merging copies
// the array once per batch; the index follows the copy and is rebuilt only
// when the thread was replaced by something else.
export class Index {
  private at = new Map<string, number>();
  private of: Item[] | null = null;

  // track makes the index describe thread, a copy of from.
  track(thread: Item[], from: Item[]): void {
    if (this.of !== thread && this.of !== from) this.at = new Map(thread.map((it, i) => [it.id, i]));
    this.of = thread;
  }

  find(thread: Item[], id: string): number {
    const i = this.at.get(id);
    return i !== undefined && thread[i]?.id === id ? i : -1;
  }

  add(id: string, i: number): void {
    this.at.set(id, i);
  }
}

// merge folds a batch of events into the conversation: plan, commands and
// usage are single values; a new id appends an item; for a known id, text
// and thoughts grow and other kinds take the fields they carry.
export function merge(talk: Talk, events: AgentEvent[], index: Index): Partial<Talk> {
  const out: Partial<Talk> = {};
  let thread: Item[] | null = null;
  for (const ev of events) {
    switch (ev.kind) {
      case "plan":
        out.plan = ev.entries ?? [];
        continue;
      case "commands":
        out.commands = ev.commands ?? [];
        continue;
      case "usage":
        out.usage = { used: ev.contextUsed ?? 0, size: ev.contextSize ?? 0 };
        continue;
    }
    if (!thread) {
      thread = talk.thread.slice();
      index.track(thread, talk.thread);
    }
    const i = index.find(thread, ev.id);
    if (i < 0) {
      thread.push({ ...ev });
      index.add(ev.id, thread.length - 1);
    } else if (ev.kind === "text" || ev.kind === "thought") {
      thread[i] = { ...thread[i], text: (thread[i].text ?? "") + (ev.text ?? "") };
    } else {
      thread[i] = { ...thread[i], ...ev };
    }
  }
  if (thread) out.thread = thread;
  return out;
}

// rows are the items the thread shows: no permissions; a run of steps and
// thoughts stands as its latest item, and only as the thread's last row
// while a turn runs.
export function rows(thread: Item[], running: boolean): Item[] {
  const out: Item[] = [];
  let step: Item | null = null;
  for (const it of thread) {
    if (it.kind === "permission") continue;
    if (it.kind === "tool" || it.kind === "thought") {
      step = it;
      continue;
    }
    step = null;
    out.push(it);
  }
  if (step && running) out.push(step);
  return out;
}
