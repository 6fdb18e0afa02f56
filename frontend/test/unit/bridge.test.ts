import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { api, bridge, call, ENGINE_UNREACHABLE, isDesktop, on, resetBridgeForTests } from "../../src/bridge/bridge";
import { errorText, SOMETHING_WRONG } from "../../src/bridge/errors";
import { fakeBound } from "./stub";

beforeEach(() => {
  vi.useFakeTimers();
  resetBridgeForTests();
  delete window.__lumarelBridge;
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__lumarelBridge;
});

// settled tells whether a promise has settled yet, and how.
function track<T>(p: Promise<T>) {
  const state: { done: boolean; value?: T; error?: Error } = { done: false };
  p.then(
    (value) => Object.assign(state, { done: true, value }),
    (error) => Object.assign(state, { done: true, error }),
  );
  return state;
}

describe("bridge", () => {
  it("answers a bound object at once and passes the arguments in order", async () => {
    const b = fakeBound((op, args) => Promise.resolve({ op, args }));
    window.__lumarelBridge = b;
    await expect(api.CreateProject("Summer", "feed", 1080, 1440)).resolves.toEqual({
      op: "CreateProject",
      args: ["Summer", "feed", 1080, 1440],
    });
    expect(isDesktop()).toBe(true);
  });

  it("rejects with the operation's error text unchanged", async () => {
    window.__lumarelBridge = fakeBound(() => Promise.reject(new Error("project x: not found")));
    await expect(api.OpenProject("x")).rejects.toThrow(/^project x: not found$/);
  });

  it("waits for a binding that comes late, one wait for every caller", async () => {
    const first = track(call("Projects", []));
    const second = track(bridge());
    await vi.advanceTimersByTimeAsync(3000);
    expect(first.done).toBe(false);
    const b = fakeBound(() => Promise.resolve(["p"]));
    window.__lumarelBridge = b;
    await vi.advanceTimersByTimeAsync(20);
    expect(first).toEqual({ done: true, value: ["p"] });
    expect(second.value).toBe(b);
    expect(b.call).toHaveBeenCalledTimes(1);
  });

  it("gives up after 10 seconds with the restart sentence, for every later call too", async () => {
    const first = track(call("Projects", []));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(first.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(first.error?.message).toBe(ENGINE_UNREACHABLE);
    await expect(api.Auth()).rejects.toThrow(ENGINE_UNREACHABLE);
    expect(isDesktop()).toBe(false);
  });

  it("gives up after 10 seconds of the clock even when its polls come late", async () => {
    const first = track(call("Projects", []));
    await vi.advanceTimersByTimeAsync(20);
    // A busy machine: 10 seconds went by while one poll ran.
    vi.spyOn(performance, "now").mockReturnValue(performance.now() + 10_000);
    await vi.advanceTimersByTimeAsync(20);
    vi.restoreAllMocks();
    expect(first.error?.message).toBe(ENGINE_UNREACHABLE);
  });
});

describe("on", () => {
  it("subscribes once the binding is there and unsubscribes", async () => {
    const got: unknown[] = [];
    const off = on("export:progress", (p) => got.push(p.pct));
    const b = fakeBound();
    window.__lumarelBridge = b;
    await vi.advanceTimersByTimeAsync(20);
    b.emit("export:progress", { pct: 40 });
    off();
    b.emit("export:progress", { pct: 60 });
    expect(got).toEqual([40]);
  });

  it("never subscribes when unsubscribed during the wait", async () => {
    const handler = vi.fn();
    const off = on("projects:changed", handler);
    off();
    const b = fakeBound();
    window.__lumarelBridge = b;
    await vi.advanceTimersByTimeAsync(20);
    b.emit("projects:changed", null);
    expect(b.on).not.toHaveBeenCalled();
    expect(handler).not.toHaveBeenCalled();
  });

  it("never fails when no binding comes", async () => {
    const off = on("update:state", () => {});
    await vi.advanceTimersByTimeAsync(10_000);
    off();
  });
});

describe("errorText", () => {
  it.each([
    [new Error("the agent is still working; stop it first"), "the agent is still working; stop it first"],
    [new Error(""), SOMETHING_WRONG],
    [new Error("   "), SOMETHING_WRONG],
    ["plain text", "plain text"],
    [undefined, SOMETHING_WRONG],
    [{ message: "not an Error" }, SOMETHING_WRONG],
  ])("%j reads %j", (e, want) => {
    expect(errorText(e)).toBe(want);
  });
});
