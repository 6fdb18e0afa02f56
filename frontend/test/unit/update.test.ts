import { describe, expect, it } from "vitest";

import type { UpdateState } from "../../src/bridge/types";
import {
  canInstall,
  description,
  failedNote,
  footnote,
  isOpen,
  percent,
  primaryLabel,
  sizeText,
  title,
} from "../../src/shell/update";

const state = (s: Partial<UpdateState>): UpdateState => ({
  current: "0.1.0-beta.18",
  available: true,
  required: false,
  version: "0.1.0",
  silent: true,
  installable: true,
  ...s,
});

describe("update dialog words", () => {
  it("asks differently when the update is required", () => {
    expect(title(state({ required: true }))).toBe("Update Lumarel to keep going");
    expect(description(state({ required: true }))).toBe(
      "This version (0.1.0-beta.18) is no longer supported. Lumarel 0.1.0 is ready.",
    );
    expect(title(state({}))).toBe("Update available");
    expect(description(state({}))).toBe("Lumarel 0.1.0 is ready. You have 0.1.0-beta.18.");
  });

  it.each([
    [undefined, "1 MB"],
    [0, "1 MB"],
    [499_999, "1 MB"],
    [1_499_999, "1 MB"],
    [1_500_000, "2 MB"],
    [87_400_000, "87 MB"],
  ])("a size of %j bytes reads %j", (bytes, want) => {
    expect(sizeText(bytes)).toBe(want);
  });

  it("words the footnotes for this system", () => {
    expect(footnote(state({ size: 87_400_000 }))).toBe(
      "A 87 MB download, checked before it runs. Lumarel closes, updates and opens again; your projects are saved first.",
    );
    for (const s of [state({ silent: false }), state({ silent: true })]) {
      expect(footnote(s)).not.toMatch(/Applications|Windows|drag/);
    }
    const note = failedNote(state({ failed: "0.1.0" }))!;
    expect(note.text + note.link + ".").toBe(
      "Lumarel 0.1.0 downloaded but did not install. Choose Update now to try again, or download it from the website.",
    );
    expect(failedNote(state({}))).toBeNull();
  });

  it.each([
    [null, "Update now"],
    [{ done: 0, total: 0 }, "Downloading 0%"],
    [{ done: 5, total: 0 }, "Downloading 0%"],
    [{ done: 50, total: 100 }, "Downloading 50%"],
    [{ done: 994, total: 1000 }, "Downloading 99%"],
    [{ done: 995, total: 1000 }, "Installing"],
    [{ done: 100, total: 100 }, "Installing"],
    [{ done: 150, total: 100 }, "Installing"],
  ])("progress %j reads %j", (p, want) => {
    expect(primaryLabel(p)).toBe(want);
    if (p) expect(percent(p)).toBeLessThanOrEqual(100);
  });

  it.each([
    [null, null, false],
    [state({ available: false, required: true }), null, false],
    [state({}), null, true],
    [state({}), "0.1.0", false],
    [state({ required: true }), "0.1.0", true],
    [state({ version: "0.1.1" }), "0.1.0", true],
    // A copy that cannot install it never holds the person, required or not.
    [state({ required: true, installable: false }), null, true],
    [state({ required: true, installable: false }), "0.1.0", false],
  ])("state %j put off %j is open: %j", (s, later, open) => {
    expect(isOpen(s, later)).toBe(open);
  });

  it("sends a copy that cannot install to the download page, promising no step of its own", () => {
    for (const s of [
      state({ installable: false }),
      state({ installable: false, silent: false, required: true, failed: "0.1.0" }),
    ]) {
      expect(canInstall(s)).toBe(false);
      expect(footnote(s)).toBe("This copy of Lumarel cannot update itself. Lumarel 0.1.0 is on the download page.");
      expect(footnote(s)).not.toMatch(/unpack|start the new|closes, updates/);
      expect(failedNote(s)).toBeNull();
    }
    expect(description(state({ installable: false }))).toBe("Lumarel 0.1.0 is out. You have 0.1.0-beta.18.");
    expect(description(state({ installable: false, required: true }))).toBe(
      "This version (0.1.0-beta.18) is no longer supported. Lumarel 0.1.0 is out.",
    );
  });
});
