// The 3D library is a module of its own: a design without a 3D layer never
// asks for it, and one with a 3D layer loads it once and draws with WebGL
// (not the flat stand-in the layer falls back to), in Debian's chromium on
// the live page with its policy.
import { existsSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { dev, openLive, repo } from "./harness";

const starter = join(repo, "testdata/render-page/starter/designs/d_01-feed");
// One red cube drawn by kit:Scene3D on a plain ground.
const cube = join(repo, "testdata/kit/scene3d/designs/d_01-cube");

interface Seen {
  scripts: Record<string, number>; // requests per page script name
  error: string | null;
  broken: unknown[];
  canvases: number; // WebGL canvases of 3D layers
  red: number; // share of a 3D canvas's pixels that are the cube's red
  pixels: number; // the first 3D canvas's width in canvas pixels
  cssWidth: number; // and in CSS pixels
}

async function open(design: string, scale = 1): Promise<Seen> {
  const session = await openLive(design);
  try {
    const page = await session.browser.newPage({ viewport: { width: 800, height: 800 }, deviceScaleFactor: scale });
    const scripts: Record<string, number> = {};
    page.on("request", (r) => {
      const name = new URL(r.url()).pathname.split("/").pop()!;
      if (name.endsWith(".js")) scripts[name] = (scripts[name] ?? 0) + 1;
    });
    await page.goto(session.live);
    await page.waitForFunction(() => (window as any).__lumarelReady || (window as any).__lumarelError, null, {
      polling: 25,
      timeout: 60000,
    });
    const seen = await page.evaluate(() => {
      const w = window as any;
      const gl = [...document.querySelectorAll<HTMLCanvasElement>('[data-kit="Scene3D"] canvas')];
      let red = 0;
      if (gl[0]) {
        const c = document.createElement("canvas");
        c.width = gl[0].width;
        c.height = gl[0].height;
        const ctx = c.getContext("2d")!;
        ctx.drawImage(gl[0], 0, 0);
        const d = ctx.getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i + 3] > 200 && d[i] > 100 && d[i + 1] < 60 && d[i + 2] < 60) n++;
        }
        red = n / (c.width * c.height);
      }
      return {
        error: w.__lumarelError ?? null,
        broken: (w.__lumarelChecks ?? []).filter((f: { kind: string }) => f.kind === "broken"),
        canvases: gl.length,
        red,
        pixels: gl[0]?.width ?? 0,
        cssWidth: gl[0]?.getBoundingClientRect().width ?? 0,
      };
    });
    return { scripts, ...seen };
  } finally {
    await session.close();
  }
}

describe.skipIf(!existsSync(dev) && !process.env.CI)("the 3D module", () => {
  it("is never asked for by a design without a 3D layer", async () => {
    const seen = await open(starter);
    expect(seen.error).toBeNull();
    expect(seen.broken).toEqual([]);
    // The count sees the page's scripts: the page script itself, once.
    expect(seen.scripts).toEqual({ "render.js": 1 });
    expect(seen.canvases).toBe(0);
  }, 120000);

  it("is loaded once and draws a design's 3D layer", async () => {
    const seen = await open(cube);
    expect(seen.error).toBeNull();
    expect(seen.broken).toEqual([]);
    expect(seen.scripts).toEqual({ "render.js": 1, "scene3d-draw.js": 1 });
    expect(seen.canvases).toBe(1);
    // A lit cube shades its faces; enough of them stays plainly red.
    expect(seen.red).toBeGreaterThan(0.05);
  }, 120000);

  // A thumbnail draws no more pixels than it shows; an export at 2x or
  // more gets the 2x canvas it always had.
  it.each([
    [0.5, 0.5],
    [1, 1],
    [3, 2],
  ])("draws at a device scale of %s with %s canvas pixels per CSS pixel", async (scale, ratio) => {
    const seen = await open(cube, scale);
    expect(seen.error).toBeNull();
    expect(seen.cssWidth).toBe(500);
    expect(seen.pixels).toBe(500 * ratio);
    expect(seen.red).toBeGreaterThan(0.05);
  }, 120000);
});
