// The stub bridge that browser tests put into the page (with Playwright's
// addInitScript) in place of the desktop shell's. It has the shell's bridge
// object's members, records every call (operations and the window's own
// "runtime:" controls) in window.__stub.calls, answers each operation as
// the test programmed it and lets the test emit events and file drops.

// How the stub answers one call: a result, a rejection with a message, or
// never (the test settles it later with window.__stub.settle).
export type Answer = { result: unknown } | { error: string } | { pending: true };

export interface StubOptions {
  // Answers by operation name; a list answers call after call, its last
  // entry for every call after that.
  answers?: Record<string, Answer | Answer[]>;
  desktop?: boolean; // isDesktop; default true
  maximised?: boolean; // what isMaximised answers; default false
}

export interface Call {
  op: string;
  args: unknown[];
}

export interface StubHandle {
  calls: Call[];
  emit(name: string, payload: unknown): void;
  drop(x: number, y: number, paths: string[]): void;
  answer(op: string, a: Answer | Answer[]): void;
  settle(op: string, a: { result: unknown } | { error: string }): boolean;
  maximised: boolean;
  listening(name: string): number;
  dropping(): number; // file-drop callbacks registered
}

declare global {
  interface Window {
    __stub: StubHandle;
  }
}

// Answers every page asks for on start, unless the test says otherwise.
export const DEFAULT_ANSWERS: Record<string, Answer> = {
  UpdateState: { result: { current: "0.1.0-beta.18", available: false, required: false, silent: true } },
  // The design page opens its project first: by default one without designs.
  OpenProject: {
    result: {
      project: { id: "p 1", name: "Fixture", path: "", format: "square", width: 1080, height: 1080, designs: 0, updatedAt: "", openedAt: "" },
      designs: [],
      assets: [],
    },
  },
};

// installStub runs inside the page, so it must not refer to anything
// outside itself.
export function installStub(opts: StubOptions & { defaults: Record<string, Answer> }): void {
  // The shell installs its bridge into the top frame only.
  if (window !== window.top) return;
  const answers: Record<string, Answer | Answer[]> = { ...opts.defaults, ...(opts.answers ?? {}) };
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const drops = new Set<(x: number, y: number, paths: string[]) => void>();
  const waiting: { op: string; resolve: (v: unknown) => void; reject: (e: Error) => void }[] = [];
  const copy = (v: unknown) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function answer(op: string, args: unknown[] | undefined): Promise<unknown> {
    calls.push({ op, args: copy(args ?? []) });
    const programmed = answers[op];
    const a: Answer | undefined = Array.isArray(programmed)
      ? programmed.length > 1
        ? programmed.shift()
        : programmed[0]
      : programmed;
    if (a === undefined) {
      return op.startsWith("runtime:")
        ? Promise.resolve(undefined)
        : Promise.reject(new Error(`the stub has no answer for ${op}`));
    }
    if ("error" in a) return Promise.reject(new Error(a.error));
    if ("pending" in a) return new Promise((resolve, reject) => waiting.push({ op, resolve, reject }));
    return Promise.resolve(copy(a.result));
  }

  const runtime =
    (name: string) =>
    (...args: unknown[]) =>
      answer("runtime:" + name, args);

  const handle: StubHandle = {
    calls,
    maximised: opts.maximised ?? false,
    emit(name, payload) {
      for (const fn of [...(listeners.get(name) ?? [])]) fn(copy(payload));
    },
    drop(x, y, paths) {
      for (const fn of [...drops]) fn(x, y, paths);
    },
    answer(op, a) {
      answers[op] = a;
    },
    settle(op, a) {
      const i = waiting.findIndex((w) => w.op === op);
      if (i < 0) return false;
      const [w] = waiting.splice(i, 1);
      if ("error" in a) w.reject(new Error(a.error));
      else w.resolve(copy(a.result));
      return true;
    },
    listening: (name) => listeners.get(name)?.size ?? 0,
    dropping: () => drops.size,
  };

  const bridge = Object.freeze({
    call: (op: string, args: unknown[]) => answer(op, args),
    on(name: string, fn: (payload: unknown) => void) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = (p: unknown) => fn(p);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    isDesktop: opts.desktop ?? true,
    minimise: runtime("minimise"),
    toggleMaximise: runtime("toggleMaximise"),
    isMaximised: () => {
      calls.push({ op: "runtime:isMaximised", args: [] });
      return Promise.resolve(handle.maximised);
    },
    fullscreen: runtime("fullscreen"),
    quit: runtime("quit"),
    setBackground: runtime("setBackground"),
    startDrag: runtime("startDrag"),
    openURL: (url: string) => answer("runtime:openURL", [String(url)]),
    onFileDrop(fn: (x: number, y: number, paths: string[]) => void) {
      const entry = (x: number, y: number, paths: string[]) => fn(x, y, paths);
      drops.add(entry);
      return () => {
        drops.delete(entry);
      };
    },
  });
  Object.defineProperty(window, "__lumarelBridge", { value: bridge, configurable: false, writable: false });
  Object.defineProperty(window, "__stub", { value: handle });
}
