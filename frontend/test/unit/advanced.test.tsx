// The advanced settings offer only what the shell really does.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { resetBridgeForTests } from "../../src/bridge/bridge";
import { AdvancedTab } from "../../src/pages/settings/AdvancedTab";
import { closeToast, useToast } from "../../src/shell/toast";
import { fakeBound } from "./stub";

afterEach(() => {
  act(() => closeToast());
  cleanup();
  delete window.__lumarelBridge;
  resetBridgeForTests();
});

describe("advanced settings", () => {
  it("offers no button for an operation the shell does not declare", () => {
    render(<AdvancedTab declared={["Projects", "Version"]} />);
    expect(screen.queryByRole("button", { name: "Clear cache" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Open log" })).toBeNull();
  });

  it("clears the cache through the shell once it declares the operation", async () => {
    const b = fakeBound(() => Promise.resolve({ thumbnails: 3, previews: 12, bytes: 4_000_000 }));
    window.__lumarelBridge = b;
    render(<AdvancedTab declared={["ClearCache"]} />);
    await act(async () => screen.getByRole("button", { name: "Clear cache" }).click());
    expect(b.call).toHaveBeenCalledWith("ClearCache", []);
    expect(useToast.getState().toast?.message).toBe("Cache cleared: 4 MB freed");
  });

  it.each([
    [{ thumbnails: 0, previews: 0, bytes: 0 }, "The cache was already empty"],
    [{ thumbnails: 1, previews: 0, bytes: 200 }, "Cache cleared: 1 KB freed"],
    [{ thumbnails: 2, previews: 5, bytes: 640_400 }, "Cache cleared: 640 KB freed"],
    [{ thumbnails: 2, previews: 500, bytes: 1_500_000_000 }, "Cache cleared: 1500 MB freed"],
  ])("clearing %j reads %j", async (answer, shown) => {
    window.__lumarelBridge = fakeBound(() => Promise.resolve(answer));
    render(<AdvancedTab declared={["ClearCache"]} />);
    await act(async () => screen.getByRole("button", { name: "Clear cache" }).click());
    expect(useToast.getState().toast?.message).toBe(shown);
  });

  it("opens the log through the shell, and says why when there is none", async () => {
    const b = fakeBound(() => Promise.reject(new Error("Lumarel keeps no log on this computer")));
    window.__lumarelBridge = b;
    render(<AdvancedTab />);
    expect(screen.getByRole("group", { name: "Log" })).toBeTruthy();
    expect(screen.getByRole("group", { name: "Cache" })).toBeTruthy();
    await act(async () => screen.getByRole("button", { name: "Open log" }).click());
    expect(b.call).toHaveBeenCalledWith("OpenLog", []);
    expect(useToast.getState().toast?.message).toBe("Lumarel keeps no log on this computer");
  });

  it("shows the failure instead of claiming the cache was cleared", async () => {
    window.__lumarelBridge = fakeBound(() => Promise.reject(new Error("the cache folder is not available")));
    render(<AdvancedTab declared={["ClearCache"]} />);
    await act(async () => screen.getByRole("button", { name: "Clear cache" }).click());
    expect(useToast.getState().toast?.message).toBe("the cache folder is not available");
  });
});
