// The projects page reads its lists through one reader: bursts become one
// read, reads never overlap, and a read that the page's own change made
// stale is dropped and done again.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { serialReader } from "../../src/lib/reader";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// A read the test finishes by hand, counting reads and how many ran at once.
function reads() {
  const pending: ((value: string) => void)[] = [];
  const applied: string[] = [];
  let running = 0;
  let most = 0;
  let started = 0;
  const read = () =>
    new Promise<() => void>((resolve) => {
      started++;
      running++;
      most = Math.max(most, running);
      pending.push((value) => {
        running--;
        resolve(() => applied.push(value));
      });
    });
  const finish = async (value: string) => {
    pending.shift()!(value);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { read, finish, applied, started: () => started, most: () => most, waiting: () => pending.length };
}

describe("serialReader", () => {
  it("gathers a burst of requests into one read after the delay", async () => {
    const r = reads();
    const reader = serialReader(r.read, 250);
    for (let i = 0; i < 5; i++) {
      reader.soon();
      await vi.advanceTimersByTimeAsync(40);
    }
    expect(r.started()).toBe(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(r.started()).toBe(1);
    await r.finish("one");
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.started()).toBe(1);
    expect(r.applied).toEqual(["one"]);
  });

  it("never reads twice at once; requests during a read give one read after it", async () => {
    const r = reads();
    const reader = serialReader(r.read, 250);
    reader.now();
    reader.now();
    reader.soon();
    await vi.advanceTimersByTimeAsync(1000);
    reader.soon();
    expect(r.started()).toBe(1);
    await r.finish("first");
    expect(r.started()).toBe(2);
    await r.finish("second");
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.started()).toBe(2);
    expect(r.most()).toBe(1);
    expect(r.applied).toEqual(["first", "second"]);
  });

  it("drops a read made stale by the page's own change and reads again", async () => {
    const r = reads();
    const reader = serialReader(r.read, 250);
    reader.now();
    reader.stale();
    await r.finish("from before the change");
    expect(r.applied).toEqual([]);
    expect(r.started()).toBe(2);
    await r.finish("after it");
    expect(r.applied).toEqual(["after it"]);
  });

  it("goes on after a failed read and stops for good", async () => {
    let calls = 0;
    const reader = serialReader(() => (++calls === 1 ? Promise.reject(new Error("offline")) : Promise.resolve(() => {})), 250);
    reader.now();
    reader.now();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(2);
    reader.soon();
    reader.stop();
    await vi.advanceTimersByTimeAsync(1000);
    reader.now();
    expect(calls).toBe(2);
  });
});
