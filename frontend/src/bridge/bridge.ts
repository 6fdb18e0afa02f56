// The page's way to the application: the bridge object that the desktop
// shell installs as window.__lumarelBridge before any page script runs.
// Every page renders at once and asks for the bridge only when it needs the
// back end, so a page can appear before the binding is there.
import { DEV_PORT } from "../routes";
import { bindOps, type EventName, type Events, type Ops } from "./ops.gen";
import { bindPlanned, type Planned } from "./planned";

export const ENGINE_UNREACHABLE = "Lumarel could not reach its engine. Restart Lumarel.";

// The binding is looked for this often, for 10 seconds.
export const BINDING_WAIT_MS = 10_000;
export const BINDING_POLL_MS = 20;

export type DropFn = (x: number, y: number, paths: string[]) => void;

// The bound object, as the shell's bridge script defines it.
export interface Bound {
  call(op: string, args: unknown[]): Promise<unknown>;
  on(name: string, fn: (payload: unknown) => void): () => void;
  readonly isDesktop: boolean;
  minimise(): Promise<unknown>;
  toggleMaximise(): Promise<unknown>;
  isMaximised(): Promise<unknown>;
  fullscreen(): Promise<unknown>;
  quit(): Promise<unknown>;
  setBackground(r: number, g: number, b: number, a: number): Promise<unknown>;
  startDrag(): Promise<unknown>;
  openURL(url: string): Promise<unknown>;
  onFileDrop(fn: DropFn): () => void;
}

declare global {
  interface Window {
    __lumarelBridge?: Bound;
  }
}

function bound(): Bound | undefined {
  return typeof window === "undefined" ? undefined : window.__lumarelBridge;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function waitForBinding(): Promise<Bound> {
  // MODE, unlike DEV, never depends on the environment of a build.
  if (import.meta.env.MODE === "development" && window.location.port === DEV_PORT) {
    const { mock } = await import("./mock");
    return mock();
  }
  // Until a deadline, not for a count of polls: on a busy machine each poll
  // comes late, and the wait would grow with the load.
  const deadline = performance.now() + BINDING_WAIT_MS;
  for (;;) {
    await sleep(BINDING_POLL_MS);
    const b = bound();
    if (b) return b;
    if (performance.now() >= deadline) throw new Error(ENGINE_UNREACHABLE);
  }
}

// One wait, started by the first caller and shared by all.
let waiting: Promise<Bound> | null = null;

// bridge answers the bound object, waiting up to 10 seconds for it.
export function bridge(): Promise<Bound> {
  const b = bound();
  if (b) return Promise.resolve(b);
  waiting ??= waitForBinding();
  return waiting;
}

// isDesktop tells whether the page runs in the desktop window.
export function isDesktop(): boolean {
  return bound()?.isDesktop === true;
}

// call runs one operation with its arguments in order; it rejects with the
// operation's error text unchanged.
export function call(op: string, args: unknown[]): Promise<unknown> {
  return bridge().then((b) => b.call(op, args));
}

// api holds one typed function per operation: the generated ones and
// those the shell is yet to declare.
export const api: Ops & Planned = { ...bindPlanned(call), ...bindOps(call) };

// on subscribes to one of the shell's events once the bridge is there and
// answers the unsubscribe function; unsubscribing during the wait cancels
// the subscription before it is made. Subscriptions never fail.
export function on<E extends EventName>(name: E, handler: (payload: Events[E]) => void): () => void {
  return subscribe((b) => b.on(name, handler as (payload: unknown) => void));
}

// subscribe runs attach once the bridge is there, unless the returned
// function was called first; that function also undoes the attachment.
export function subscribe(attach: (b: Bound) => () => void): () => void {
  let off: (() => void) | null = null;
  let cancelled = false;
  const b = bound();
  if (b) {
    off = attach(b);
  } else {
    bridge().then(
      (b) => {
        if (!cancelled) off = attach(b);
      },
      () => {},
    );
  }
  return () => {
    cancelled = true;
    off?.();
    off = null;
  };
}

// window runs one of the window's own controls when the page is in the
// desktop window; elsewhere it does nothing.
export function windowControl(run: (b: Bound) => Promise<unknown>): Promise<unknown> {
  const b = bound();
  if (!b || !b.isDesktop) return Promise.resolve(undefined);
  return run(b).catch(() => undefined);
}

// Test seam: forget the shared wait.
export function resetBridgeForTests(): void {
  waiting = null;
}
