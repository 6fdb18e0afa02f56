// The 3D library is a module of its own: a design without a 3D layer never
// asks for it, and one with a 3D layer loads it once and draws with WebGL
// (not the flat stand-in the layer falls back to), in Debian's chromium on
// the live page with its policy.
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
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
  colours: { red: number; blue: number }[]; // the same shares, red and blue, per 3D canvas
  contexts: number; // WebGL contexts the page created
  links: number; // shader programs the page linked
  pixels: number; // the first 3D canvas's width in canvas pixels
  cssWidth: number; // and in CSS pixels
}

async function open(design: string, scale = 1): Promise<Seen> {
  const session = await openLive(design);
  try {
    const page = await session.browser.newPage({ viewport: { width: 800, height: 800 }, deviceScaleFactor: scale });
    await page.addInitScript(() => {
      const w = window as any;
      w.__contexts = new Set();
      w.__links = 0;
      for (const gl of [WebGLRenderingContext, WebGL2RenderingContext]) {
        const link = gl.prototype.linkProgram;
        gl.prototype.linkProgram = function (this: WebGLRenderingContext, p: WebGLProgram) {
          w.__links++;
          return link.call(this, p);
        };
      }
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
        const c = (get as any).call(this, kind, ...rest);
        if (c && kind.startsWith("webgl")) w.__contexts.add(c);
        return c;
      } as any;
    });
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
      const share = (canvas: HTMLCanvasElement) => {
        const c = document.createElement("canvas");
        c.width = canvas.width;
        c.height = canvas.height;
        const ctx = c.getContext("2d")!;
        ctx.drawImage(canvas, 0, 0);
        const d = ctx.getImageData(0, 0, c.width, c.height).data;
        let red = 0;
        let blue = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i + 3] <= 200) continue;
          if (d[i] > 100 && d[i + 1] < 60 && d[i + 2] < 60) red++;
          if (d[i + 2] > 100 && d[i] < 60 && d[i + 1] < 60) blue++;
        }
        return { red: red / (c.width * c.height), blue: blue / (c.width * c.height) };
      };
      const colours = gl.map(share);
      return {
        error: w.__lumarelError ?? null,
        broken: (w.__lumarelChecks ?? []).filter((f: { kind: string }) => f.kind === "broken"),
        canvases: gl.length,
        red: colours[0]?.red ?? 0,
        colours,
        contexts: w.__contexts.size,
        links: w.__links,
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

  // Several 3D layers share the page's one GL context and its shader
  // programs (linking them again costs a third of a second a layer on a
  // software GL), and each still shows its own object in its own colour.
  it("draws two 3D layers, each its own object, with one GL context and the programs of one", async () => {
    const project = mkdtempSync(join(tmpdir(), "scene3d-two-"));
    const design = join(project, "designs/d_01-two");
    mkdirSync(design, { recursive: true });
    const layer = (id: string, object: string, color: string, x: number, w: number) => ({
      id,
      type: "kit:Scene3D",
      frame: { x, y: 50, w, h: w },
      props: { object, color },
    });
    const scene = {
      canvas: { w: 800, h: 600 },
      layers: [
        { id: "bg", type: "kit:Ground", props: { texture: "none" } },
        layer("red", "cube", "#ff0000", 20, 400),
        layer("blue", "sphere", "#0000ff", 460, 300),
      ],
    };
    writeFileSync(join(design, "scene.json"), JSON.stringify(scene));
    const seen = await open(design).finally(() => rmSync(project, { recursive: true, force: true }));
    const one = await open(cube);
    expect(seen.error).toBeNull();
    expect(seen.broken).toEqual([]);
    expect(seen.canvases).toBe(2);
    expect(seen.contexts).toBe(1);
    expect(one.links).toBeGreaterThan(0);
    expect(seen.links).toBe(one.links);
    const [red, blue] = seen.colours;
    expect(red.red).toBeGreaterThan(0.05);
    expect(red.blue).toBe(0);
    expect(blue.blue).toBeGreaterThan(0.05);
    expect(blue.red).toBe(0);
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
