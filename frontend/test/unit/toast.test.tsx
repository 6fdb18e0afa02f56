import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { closeToast, toast, toastError, useToast } from "../../src/shell/toast";
import { Toaster } from "../../src/shell/Toaster";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  act(() => closeToast());
  cleanup();
  vi.useRealTimers();
});

const shown = () => useToast.getState().toast?.message ?? null;

describe("toasts", () => {
  it("shows one at a time; the newer replaces the older and goes after 4 seconds", async () => {
    render(<Toaster />);
    act(() => {
      toast("Duplicated as \"Summer\"");
      toast("Moved \"Summer\" to Trash");
    });
    expect(screen.queryByText("Duplicated as \"Summer\"")).toBeNull();
    expect(screen.getByText("Moved \"Summer\" to Trash")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(3_999));
    expect(shown()).toBe("Moved \"Summer\" to Trash");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(shown()).toBeNull();
  });

  it("restarts the time for each new toast and keeps a longer one as asked", async () => {
    toast("first");
    await vi.advanceTimersByTimeAsync(3_000);
    toast("second", { ms: 8_000 });
    await vi.advanceTimersByTimeAsync(7_999);
    expect(shown()).toBe("second");
    await vi.advanceTimersByTimeAsync(1);
    expect(shown()).toBeNull();
  });

  it("runs its action once and closes", async () => {
    const run = vi.fn();
    render(<Toaster />);
    act(() => toast("Moved to Trash", { action: { label: "Undo", run } }));
    act(() => screen.getByRole("button", { name: "Undo" }).click());
    expect(run).toHaveBeenCalledTimes(1);
    expect(shown()).toBeNull();
  });

  it("shows an operation's failure text, or the fallback", () => {
    toastError(new Error("project x: not found"));
    expect(shown()).toBe("project x: not found");
    toastError(new Error(""));
    expect(shown()).toBe("Something went wrong. Try again.");
  });

  it("shows agent-written words as text", () => {
    render(<Toaster />);
    act(() => toast('<img src=x onerror="window.__pwned=1"><b>bold</b>'));
    expect(screen.getByText('<img src=x onerror="window.__pwned=1"><b>bold</b>')).toBeTruthy();
    expect(document.querySelector(".toast img, .toast b")).toBeNull();
  });
});
