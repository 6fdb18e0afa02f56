import { afterEach, describe, expect, it, vi } from "vitest";

import { openExternal } from "../../src/bridge/external";
import { fakeBound } from "./stub";

afterEach(() => {
  delete window.__lumarelBridge;
  vi.restoreAllMocks();
});

describe("openExternal", () => {
  it.each([
    ["https://example.com/a?b=1#c", "https://example.com/a?b=1#c"],
    ["http://127.0.0.1:8080/callback", "http://127.0.0.1:8080/callback"],
    ["HTTPS://Example.COM", "https://example.com/"],
    ["file:///etc/passwd", null],
    ["javascript:alert(1)", null],
    ["lumarel://app/home", null],
    ["mailto:a@example.com", null],
    ["/home", null],
    ["", null],
  ])("in the desktop window %j opens %j", (address, opened) => {
    const b = fakeBound();
    window.__lumarelBridge = b;
    expect(openExternal(address)).toBe(opened !== null);
    if (opened === null) expect(b.openURL).not.toHaveBeenCalled();
    else expect(b.openURL).toHaveBeenCalledWith(opened);
  });

  it("opens a new tab without opener or referrer outside the window", () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    expect(openExternal("https://example.com/")).toBe(true);
    expect(open).toHaveBeenCalledWith("https://example.com/", "_blank", "noopener,noreferrer");
    expect(openExternal("file:///etc/passwd")).toBe(false);
    expect(open).toHaveBeenCalledTimes(1);
  });
});
