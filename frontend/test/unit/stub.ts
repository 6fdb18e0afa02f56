// A stand-in for the shell's bridge object in unit tests.
import { vi } from "vitest";

import type { Bound, DropFn } from "../../src/bridge/bridge";

export interface FakeBound extends Bound {
  emit(name: string, payload: unknown): void;
  drop(x: number, y: number, paths: string[]): void;
  listeners: Map<string, Set<(p: unknown) => void>>;
}

export function fakeBound(call: Bound["call"] = () => Promise.resolve(null), desktop = true): FakeBound {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const drops = new Set<DropFn>();
  const ok = () => Promise.resolve(undefined);
  return {
    listeners,
    call: vi.fn(call),
    on: vi.fn((name: string, fn: (p: unknown) => void) => {
      const set = listeners.get(name) ?? new Set();
      listeners.set(name, set);
      set.add(fn);
      return () => set.delete(fn);
    }),
    isDesktop: desktop,
    minimise: vi.fn(ok),
    toggleMaximise: vi.fn(ok),
    isMaximised: vi.fn(() => Promise.resolve(false)),
    fullscreen: vi.fn(ok),
    quit: vi.fn(ok),
    setBackground: vi.fn(ok),
    startDrag: vi.fn(ok),
    openURL: vi.fn(ok),
    onFileDrop: vi.fn((fn: DropFn) => {
      drops.add(fn);
      return () => drops.delete(fn);
    }),
    emit(name, payload) {
      for (const fn of listeners.get(name) ?? []) fn(payload);
    },
    drop(x, y, paths) {
      for (const fn of drops) fn(x, y, paths);
    },
  };
}
