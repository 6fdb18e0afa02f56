import { afterEach, describe, expect, it, vi } from "vitest";

import { PREPAINT } from "../../src/theme/prepaint";
import { darkFor, readTheme, setTheme, storedTheme, THEME_KEY } from "../../src/theme/theme";

function systemPrefers(dark: boolean) {
  vi.stubGlobal(
    "matchMedia",
    vi.fn((q: string) => ({
      matches: dark && q === "(prefers-color-scheme: dark)",
      media: q,
      addEventListener() {},
      removeEventListener() {},
    })),
  );
}

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
  document.documentElement.classList.remove("dark");
});

describe("theme", () => {
  // The inline pre-paint script and the page's own rule must agree.
  it.each([
    [null, false, false],
    [null, true, true],
    ["system", true, true],
    ["system", false, false],
    ["dark", false, true],
    ["light", true, false],
    ["Dark", true, true], // anything else counts as system
    ["", false, false],
  ])("stored %j with the system dark %j is dark: %j", (stored, sysDark, dark) => {
    systemPrefers(sysDark);
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(darkFor(readTheme(stored), sysDark)).toBe(dark);
    expect(storedTheme()).toBe(readTheme(stored));
    new Function(PREPAINT)();
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
  });

  it("stores a chosen theme and applies it at once", () => {
    systemPrefers(true);
    setTheme("light");
    expect(localStorage.getItem(THEME_KEY)).toBe("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    setTheme("system");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });

  it("survives storage that throws", () => {
    systemPrefers(true);
    // A stand-in storage: happy-dom's own keeps the first getItem it was
    // asked for, so a spy on Storage would outlive this test.
    const denied = () => {
      throw new Error("denied");
    };
    vi.stubGlobal("localStorage", { getItem: denied, setItem: denied, removeItem: denied, clear() {} });
    expect(storedTheme()).toBe("system");
    expect(() => new Function(PREPAINT)()).not.toThrow();
  });
});
