// Findings that tell the agent what to do, from designs rendered end to end
// by the developer tool's engine in Debian's chromium: a scene layer that
// hides the code poster, and web addresses the page refuses.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dev, repo } from "./harness";

interface Finding {
  layer: string;
  kind: string;
  message: string;
}

const hasConvert = (() => {
  try {
    execFileSync("sh", ["-c", "command -v convert"]);
    return true;
  } catch {
    return false;
  }
})();

function render(design: string, out: string): Finding[] {
  const text = execFileSync(dev, ["render", "design", design, "--out", out], { encoding: "utf8", timeout: 120000 });
  return JSON.parse(text.slice(text.indexOf("\n") + 1));
}

// One pixel of a PNG as RGB, read by ImageMagick.
function pixel(png: string, x: number, y: number): number[] {
  const txt = execFileSync("convert", [png, "-crop", `1x1+${x}+${y}`, "-depth", "8", "rgb:-"]);
  return [...txt.subarray(0, 3)];
}

const near = (a: number[], b: number[]) => a.every((v, i) => Math.abs(v - b[i]) <= 8);
const GREEN = [0x0a, 0x7f, 0x3f];
const WHITE = [0xff, 0xff, 0xff];

describe.skipIf(!existsSync(dev) || !hasConvert)("findings in chromium", () => {
  let dir = "";
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "lumarel-findings-"));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  const covers = join(repo, "testdata/render/poster-covers/designs");

  // The starter's ground hides the poster and is named; without it the
  // poster shows and the headline and marks over it raise nothing.
  it.each([
    ["starter layers left in", "d_01-untitled", WHITE, ["bg"]],
    ["ground removed", "d_02-no-ground", GREEN, []],
  ])("a poster.tsx with the %s", (_name, design, centre, covering) => {
    const png = join(dir, `${design}.png`);
    const findings = render(join(covers, design), png);
    const hits = findings.filter((f) => f.message.includes("in front of poster.tsx"));
    expect(hits.map((f) => f.layer)).toEqual(covering);
    for (const f of hits) {
      expect(f.kind).toBe("covered");
      expect(f.message).toBe(
        `Layer bg ("Ground") fills the canvas in front of poster.tsx and hides it; ` +
          `remove the starter layers from scene.json's "layers" when poster.tsx draws the poster`,
      );
    }
    const got = pixel(png, 540, 900);
    expect(near(got, centre), `pixel 540,900 is ${got}`).toBe(true);
  });

  it("says a web picture or font file is outside the project, and a missing project file did not load", () => {
    const findings = render(join(repo, "testdata/render/remote/designs/d_01-remote"), join(dir, "remote.png"));
    const of = (kind: string) => findings.filter((f) => f.kind === kind);
    expect(of("image")).toEqual([
      {
        layer: "web",
        kind: "image",
        message:
          "Image https://photos.example.com/beach.jpg is a web address outside the project, and web addresses are not loaded; " +
          "save it with save_photo and use its project path",
      },
      { layer: "missing", kind: "image", message: expect.stringMatching(/^Image did not load: http:\/\/.*\/assets\/missing\.png$/) },
    ]);
    expect(of("font")).toContainEqual({
      layer: "poster",
      kind: "font",
      message:
        "Font file https://fonts.example.com/web-face.woff2 is a web address outside the project, and web addresses are not loaded; " +
        "name the family in brand/brand.json's fonts instead",
    });
  });
});
