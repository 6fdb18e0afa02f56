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
  it("has no cache button while the shell declares no ClearCache, and no log button at all", () => {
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
    expect(useToast.getState().toast?.message).toBe("Cache cleared");
  });

  it("shows the failure instead of claiming the cache was cleared", async () => {
    window.__lumarelBridge = fakeBound(() => Promise.reject(new Error("the cache folder is not available")));
    render(<AdvancedTab declared={["ClearCache"]} />);
    await act(async () => screen.getByRole("button", { name: "Clear cache" }).click());
    expect(useToast.getState().toast?.message).toBe("the cache folder is not available");
  });
});
