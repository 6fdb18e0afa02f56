// Kit layers drawn for real: designs rendered end to end by the developer
// tool's engine in Debian's chromium, then read back with outside tools
// (ImageMagick for pixels, zbarimg for the QR code).
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { type Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dev, openLive, repo, type LiveSession } from "./harness";
const has = (tool: string) => {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`]);
    return true;
  } catch {
    return false;
  }
};

const allTypes = join(repo, "testdata/kit/all-types/designs/d_01-all");
const probes = join(repo, "testdata/kit/probes/designs/d_01-probes");
const cube = join(repo, "testdata/kit/scene3d/designs/d_01-cube");

interface Finding {
  layer: string;
  kind: string;
  message: string;
}

function render(design: string, out: string, ...args: string[]): Finding[] {
  const text = execFileSync(dev, ["render", "design", design, "--out", out, ...args], { encoding: "utf8", timeout: 120000 });
  return JSON.parse(text.slice(text.indexOf("\n") + 1));
}

// Pixels of a PNG as RGB bytes, decoded by ImageMagick.
function pixels(png: string): { w: number; h: number; rgb: Buffer } {
  const [w, h] = execFileSync("identify", ["-format", "%w %h", png], { encoding: "utf8" }).split(" ").map(Number);
  const rgb = execFileSync("convert", [png, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  return { w, h, rgb };
}

const hex = (c: string) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));

describe.skipIf(!existsSync(dev) || !has("convert"))("kit layers in chromium", () => {
  let dir = "";
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "lumarel-kit-"));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it("draws every layer type without a broken one", () => {
    const scene = JSON.parse(readFileSync(join(allTypes, "scene.json"), "utf8"));
    const types = new Set(scene.layers.map((l: { type: string }) => l.type));
    expect(types.size).toBe(52);
    const findings = render(allTypes, join(dir, "all.png"));
    expect(findings.filter((f) => f.kind === "broken")).toEqual([]);
    const { w, h } = pixels(join(dir, "all.png"));
    expect([w, h]).toEqual([2160, 2700]);
  });

  // The engine's tabs fetch the 3D module through their sandbox: the last
  // of three renders, in a tab prepared ahead, shows the lit cube and its
  // cast shadow, not the flat stand-in that a failed load falls back to
  // (which covers the spot above the cube and casts no shadow there).
  it("draws the 3D layer with WebGL in the engine's prepared tabs", () => {
    expect(render(cube, join(dir, "cube.png"), "--repeat", "3").filter((f) => f.kind === "broken")).toEqual([]);
    const img = pixels(join(dir, "cube.png"));
    const at = (x: number, y: number) => [...img.rgb.subarray((y * img.w + x) * 3, (y * img.w + x) * 3 + 3)];
    const ground = at(20, 20);
    const near = (a: number[], b: number[]) => a.every((v, i) => Math.abs(v - b[i]) <= 6);
    expect(near(at(300, 110), ground), `above the cube: ${at(300, 110)}`).toBe(true);
    const [r, g, b] = at(300, 300);
    expect(r > 90 && g < 30 && b < 30, `the cube: ${at(300, 300)}`).toBe(true);
    const shadow = at(480, 420);
    expect(shadow.every((v, i) => v < ground[i] - 25), `its shadow: ${shadow}`).toBe(true);
  });

  describe("probes", () => {
    let img: { w: number; h: number; rgb: Buffer };
    beforeAll(() => {
      expect(render(probes, join(dir, "probes.png")).filter((f) => f.kind === "broken")).toEqual([]);
      img = pixels(join(dir, "probes.png"));
    });
    const at = (x: number, y: number) => [...img.rgb.subarray((y * img.w + x) * 3, (y * img.w + x) * 3 + 3)];
    const close = (a: number[], b: number[], tol = 24) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

    it("paints the marked word, and only it, in the accent colour", () => {
      const accent = hex("#3861f9");
      const ink = hex("#0b0b0c");
      let accentMin = Infinity, inkMax = -Infinity, accentCount = 0, inkCount = 0;
      for (let y = 80; y < 300; y++) {
        for (let x = 80; x < 1000; x++) {
          const p = at(x, y);
          if (close(p, accent)) {
            accentCount++;
            accentMin = Math.min(accentMin, x);
          } else if (close(p, ink)) {
            inkCount++;
            inkMax = Math.max(inkMax, x);
          }
        }
      }
      // "Say" in ink, then "hello" in the accent, left to right.
      expect(accentCount).toBeGreaterThan(2000);
      expect(inkCount).toBeGreaterThan(1000);
      expect(accentMin).toBeGreaterThan(inkMax);
    });

    it.each([
      ["clip circle: centre", 280, 620, "#00aa00"],
      ["clip circle: top edge inside", 280, 430, "#00aa00"],
      ["clip circle: corner of the box is cut away", 95, 435, "#ffffff"],
      ["clip circle: another corner", 465, 805, "#ffffff"],
      ["icon: the heart's middle", 800, 640, "#e63946"],
      ["icon: its box corner stays empty", 605, 425, "#ffffff"],
    ])("%s", (_name, x, y, want) => {
      expect(close(at(x, y), hex(want), 12), `pixel ${x},${y} is ${at(x, y)}`).toBe(true);
    });

    it.skipIf(!has("zbarimg"))("draws a QR code that a decoder reads back", () => {
      const raw = execFileSync("zbarimg", ["-q", "--raw", "-Sbinary", join(dir, "probes.png")], { stdio: ["ignore", "pipe", "ignore"] });
      expect(raw.toString("utf8").replace(/\n$/, "")).toBe("https://lumarel.test/p?id=42&name=Café");
    });
  });
});

// In the live page (the same script in a tab) no kit layer falls back to a
// placeholder and the 3D layer draws with WebGL.
describe.skipIf(!existsSync(dev))("kit layers on the live page", () => {
  let session: LiveSession;
  let browser: Browser;
  let live = "";

  beforeAll(async () => {
    session = await openLive(allTypes);
    ({ live, browser } = session);
  }, 60000);

  afterAll(() => session?.close());

  it("draws all 52 types as kit components", async () => {
    const page = await browser.newPage({ viewport: { width: 2160, height: 2700 } });
    await page.goto(live);
    await page.waitForFunction(() => (window as any).__lumarelReady === true || !!(window as any).__lumarelError, null, { polling: 25, timeout: 60000 });
    const state = await page.evaluate(() => ({
      error: (window as any).__lumarelError ?? null,
      placeholders: document.querySelectorAll("[data-placeholder]").length,
      empty: [...document.querySelectorAll("[data-layer^='k-']")].filter((e) => !e.firstElementChild).map((e) => e.getAttribute("data-layer")),
      webgl: !!document.querySelector("[data-layer='k-scene3d'] canvas"),
    }));
    expect(state).toEqual({ error: null, placeholders: 0, empty: [], webgl: true });
    await page.close();
  });

  // A tab opened ahead of its design: the page prepares, waits, and draws
  // the design handed to it once, as a fresh tab would.
  it("draws a design handed to a prepared tab, once", async () => {
    const html = await (await fetch(live)).text();
    const inject = /<script>([\s\S]*?)<\/script>/.exec(html)![1];
    const page = await browser.newPage({ viewport: { width: 2160, height: 2700 } });
    await page.addInitScript(() => {
      (window as any).__lumarelPrepare = true;
    });
    await page.goto(live.replace(/live$/, "render/index.html"));
    await page.waitForFunction(() => (window as any).__lumarelPrepared === true, null, { polling: 25, timeout: 60000 });
    expect(await page.evaluate(() => [(window as any).__lumarelReady ?? null, document.getElementById("root")!.childElementCount])).toEqual([null, 0]);
    await page.evaluate(`${inject};window.__lumarelDraw();window.__lumarelDraw()`);
    await page.waitForFunction(() => (window as any).__lumarelReady === true || !!(window as any).__lumarelError, null, { polling: 25, timeout: 60000 });
    const state = await page.evaluate(() => ({
      error: (window as any).__lumarelError ?? null,
      layers: document.querySelectorAll("[data-layer^='k-']").length,
      posters: document.getElementById("root")!.childElementCount,
    }));
    expect(state).toEqual({ error: null, layers: 52, posters: 1 });
    await page.close();
  });

  it("fails a prepared tab handed no scene with the missing-scene error", async () => {
    const page = await browser.newPage();
    await page.addInitScript(() => {
      (window as any).__lumarelPrepare = true;
    });
    await page.goto(live.replace(/live$/, "render/index.html"));
    await page.waitForFunction(() => (window as any).__lumarelPrepared === true, null, { polling: 25, timeout: 60000 });
    await page.evaluate(() => {
      (window as any).__lumarelScene = { canvas: { w: 10, h: 10 } };
      (window as any).__lumarelDraw();
    });
    await page.waitForFunction(() => !!(window as any).__lumarelError, null, { polling: 25, timeout: 60000 });
    expect(await page.evaluate(() => (window as any).__lumarelError)).toBe("window.__lumarelScene is missing");
    await page.close();
  });
});
