// The browser mock: on the development server, without the desktop window,
// the pages run against this substitute. It answers from sample data, keeps
// its changes under "lumarel.mock.<name>" in local storage and fakes the
// shell's events with window events of the same name. Development builds
// only; it is never part of the built page.
import type { Bound, DropFn } from "./bridge";

type Handler = (...args: unknown[]) => unknown;

const NOT_HERE = "The browser preview cannot do this; run Lumarel.";

function load<T>(name: string, fallback: T): T {
  try {
    const text = localStorage.getItem("lumarel.mock." + name);
    return text === null ? fallback : (JSON.parse(text) as T);
  } catch {
    return fallback;
  }
}

export function save(name: string, value: unknown): void {
  localStorage.setItem("lumarel.mock." + name, JSON.stringify(value));
}

// emit dispatches a window event that the mock's on() hands to the pages.
export function emit(name: string, detail: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

const handlers: Record<string, Handler> = {
  Auth: () => load("auth", { signedIn: true, account: { id: "mock", name: "Sam Sample", email: "sam@example.com" } }),
  AgentStatus: () => load("agent", { state: "ready", agent: "claude", providers: [] }),
  Projects: () => load("projects", []),
  TrashedProjects: () => load("trash", []),
  UpdateState: () => load("update", { current: "0.1.0-dev", available: false, required: false, silent: true }),
  Version: () => ({ version: "0.1.0-dev", channel: "beta" }),
};

export function mock(): Bound {
  const ok = () => Promise.resolve(undefined);
  return {
    isDesktop: false,
    call(op, args) {
      const h = handlers[op];
      if (!h) return Promise.reject(new Error(NOT_HERE));
      try {
        return Promise.resolve(h(...args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    on(name, fn) {
      const listener = (e: Event) => fn((e as CustomEvent).detail);
      window.addEventListener(name, listener);
      return () => window.removeEventListener(name, listener);
    },
    minimise: ok,
    toggleMaximise: ok,
    isMaximised: () => Promise.resolve(false),
    fullscreen: ok,
    quit: ok,
    setBackground: ok,
    startDrag: ok,
    openURL: ok,
    onFileDrop: (_fn: DropFn) => () => {},
  };
}
