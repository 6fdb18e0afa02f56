// The font picker over the real catalogue, as the generator writes it.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

import type { Family } from "../../src/bridge/types";
import { filterFamilies, PICKER_MAX } from "../../src/design/panels/fonts";

const root = join(__dirname, "../../..");
const dir = mkdtempSync(join(tmpdir(), "fontpicker-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function catalogue(): Family[] {
  const out = join(dir, "catalogue.json");
  execFileSync(process.execPath, [join(root, "src/fonts/catalogue/make_catalogue.mjs"), out], { cwd: root });
  return JSON.parse(readFileSync(out, "utf8")) as Family[];
}

const popular = readFileSync(join(root, "src/fonts/catalogue/popular.txt"), "utf8")
  .split("\n")
  .map((l) => l.trim())
  .filter((l) => l && !l.startsWith("#"));

describe("font picker over the catalogue", () => {
  const all = catalogue();

  it("opens on the most used families, in rank order", () => {
    const shown = filterFamilies(all, "").map((f) => f.family);
    expect(shown).toHaveLength(PICKER_MAX);
    expect(shown).toEqual(popular.slice(0, PICKER_MAX));
    expect(shown.slice(0, 4)).toEqual(["Roboto", "Open Sans", "Montserrat", "Inter"]);
  });

  it.each([
    ["abeez", "ABeeZee"],
    ["zilla slab high", "Zilla Slab Highlight"],
    ["  Playfair Display ", "Playfair Display"],
  ])("typing %j finds %s first", (q, want) => {
    expect(filterFamilies(all, q)[0]?.family).toBe(want);
  });
});
