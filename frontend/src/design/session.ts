// What the page keeps for the open project outside its stores: the scene
// cache, the edit chains and undo history of each design, the agent events
// waiting for the next display frame, and the turn's settle timer. Opening
// a project starts a new session and leaving drops it, so nothing a
// project left behind (a timer, a scene, an undo step) reaches the next.
import type { AgentEvent, Scene } from "../bridge/types";
import { Index } from "./thread/merge";

export interface History {
  past: string[];
  future: string[];
}

export class DesignSession {
  // The last known scene of each design, kept as the back end wrote it.
  readonly scenes = new Map<string, Scene>();
  // Each design's edit chain: its changes run one after another.
  readonly chains = new Map<string, Promise<void>>();
  history: Record<string, History> = {};

  // Agent events merged into the thread once per display frame.
  readonly index = new Index();
  events: AgentEvent[] = [];
  frame = 0;
  late: ReturnType<typeof setTimeout> | null = null;
  // Refusals are items named by their time; the last name given.
  lastRefusal = 0;
  // Earlier threads streaming in; their user messages start no turn.
  resuming = 0;

  settle: ReturnType<typeof setTimeout> | null = null;
  // A turn ran here: later outside writes to designs are the agent's.
  prompted = false;
  // When an Undo last put each design back.
  readonly undone = new Map<string, number>();

  // drop stops the timers: a dropped session never acts again.
  drop(): void {
    cancelAnimationFrame(this.frame);
    if (this.late) clearTimeout(this.late);
    if (this.settle) clearTimeout(this.settle);
    this.late = this.settle = null;
    this.events = [];
  }
}

let current: DesignSession | null = null;

// session is the open project's; before any project opens (and in unit
// tests) a first one is made on demand.
export function session(): DesignSession {
  current ??= new DesignSession();
  return current;
}

export function startSession(): DesignSession {
  current?.drop();
  current = new DesignSession();
  return current;
}

export function dropSession(): void {
  current?.drop();
  current = null;
}
