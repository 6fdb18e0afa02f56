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
const markers = join(repo, "testdata/kit/marker/designs/d_01-marker");
const nava = join(repo, "testdata/kit/extrude/designs/d_01-nava");
const resting = join(repo, "testdata/kit/scene3d/designs/d_02-rest");
const tags = join(repo, "testdata/kit/tag/designs/d_01-tags");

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

type Image = { w: number; h: number; rgb: Buffer };
const pixelAt = (img: Image, x: number, y: number) => [...img.rgb.subarray((y * img.w + x) * 3, (y * img.w + x) * 3 + 3)];
const within = (a: number[], b: number[], tol: number) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

// The contrast ratio of two sRGB colours, as the WCAG defines it.
function contrastRatio(a: number[], b: number[]): number {
  const l = (c: number[]) => {
    const [r, g, bl] = c.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [l(a), l(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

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
    const shadow = at(480, 400);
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

  // A marker at a headline's x starts its text where the headline does, on
  // every line, and its stroke runs out past the text, under the whole of
  // it, in a colour the text reads on: the theme's ink on a yellow stroke,
  // its paper on an ink one.
  describe("the marker", () => {
    let img: Image;
    beforeAll(() => {
      expect(render(markers, join(dir, "marker.png")).filter((f) => f.kind === "broken")).toEqual([]);
      img = pixels(join(dir, "marker.png"));
    });
    const navy = hex("#1b1b3a"), yellow = hex("#ffd23f"), cream = hex("#f3ead8");
    const is = (x: number, y: number, c: number[]) => within(pixelAt(img, x, y), c, 24);
    // The first column of text ink over rows y0..y1; with a stroke, only
    // ink between the stroke's first and last pixel in its row counts.
    const textStart = (y0: number, y1: number, ink: number[], stroke?: number[]) => {
      let first = Infinity;
      for (let y = y0; y < y1; y++) {
        let from = 0, to = 700;
        if (stroke) {
          const on = [...Array(700).keys()].filter((x) => is(x, y, stroke));
          if (!on.length) continue;
          [from, to] = [on[0], on[on.length - 1]];
        }
        for (let x = from; x < to; x++) if (is(x, y, ink)) {
          first = Math.min(first, x);
          break;
        }
      }
      return first;
    };
    const strokeStart = (y0: number, y1: number, stroke: number[]) => {
      let first = Infinity;
      for (let y = y0; y < y1; y++) for (let x = 0; x < 700; x++) if (is(x, y, stroke)) {
        first = Math.min(first, x);
        break;
      }
      return first;
    };

    it.each([
      ["first line, ink on yellow", 250, 340, navy, yellow],
      ["second line, ink on yellow", 360, 450, navy, yellow],
      ["paper on an ink stroke", 610, 700, cream, navy],
    ])("%s: the text starts at the headline's first column, the stroke before it", (_name, y0, y1, ink, stroke) => {
      const head = textStart(90, 170, navy);
      expect(head).toBeGreaterThan(95);
      expect(head).toBeLessThan(120);
      expect(Math.abs(textStart(y0, y1, ink, stroke) - head)).toBeLessThanOrEqual(1);
      expect(strokeStart(y0, y1, stroke)).toBeLessThan(head - 5);
    });

    it.each([
      ["ink on yellow", 240, 350, navy, yellow],
      ["paper on an ink stroke", 600, 710, cream, navy],
    ])("%s: the stroke covers the letters and their ink reads on it", (_name, y0, y1, ink, stroke) => {
      // Down the stem of the L (the longest run of ink in its column): the
      // stroke above and below it.
      const x = textStart(90, 170, navy) + 5;
      let [top, bottom] = [0, -1];
      for (let y = y0, from = -1; y <= y1; y++) {
        if (y < y1 && is(x, y, ink)) from = from < 0 ? y : from;
        else if (from >= 0) {
          if (y - from > bottom - top + 1) [top, bottom] = [from, y - 1];
          from = -1;
        }
      }
      expect(bottom - top).toBeGreaterThan(50);
      expect(is(x, top - 3, stroke), `above the letters: ${pixelAt(img, x, top - 3)}`).toBe(true);
      expect(is(x, bottom + 3, stroke), `below the letters: ${pixelAt(img, x, bottom + 3)}`).toBe(true);
      const mid = Math.round((top + bottom) / 2);
      expect(contrastRatio(pixelAt(img, x, mid), pixelAt(img, x, top - 3))).toBeGreaterThanOrEqual(4.5);
    });
  });

  // "NAVA" in the app's headline face, whose N, V and A are drawn from
  // overlapping contours: inside the letters' faces every pixel is the
  // face colour, with no edge of an inner contour showing.
  it("extrudes letters without seams inside their faces", () => {
    expect(render(nava, join(dir, "nava.png")).filter((f) => f.kind === "broken")).toEqual([]);
    const img = pixels(join(dir, "nava.png"));
    const face = hex("#ff7a1a");
    // The face and its light rim are the only pixels this red. Deep inside
    // them: 8px from anything else, clear of the rim at the tips of the
    // counters (the mask shrunk by 8px across, then down).
    const r = 8;
    const { w, h } = img;
    let deep = Uint8Array.from({ length: w * h }, (_, i) => (img.rgb[i * 3] > 200 ? 1 : 0));
    for (const [step, span] of [[1, w], [w, h]]) {
      const next = new Uint8Array(w * h);
      for (let i = 0; i < w * h; i++) {
        const at = step === 1 ? i % w : Math.floor(i / w);
        if (at < r || at >= span - r) continue;
        let all = 1;
        for (let k = -r; k <= r && all; k++) all = deep[i + k * step];
        next[i] = all;
      }
      deep = next;
    }
    let inside = 0;
    const seams: string[] = [];
    for (let i = 0; i < w * h; i++) {
      if (!deep[i]) continue;
      inside++;
      if (!within(pixelAt(img, i % w, Math.floor(i / w)), face, 10)) seams.push(`${i % w},${Math.floor(i / w)}`);
    }
    expect(inside).toBeGreaterThan(20000);
    expect(seams.length, `seam pixels such as ${seams.slice(0, 5).join(" ")}`).toBe(0);
  });

  // Each 3D object stands on its shadow: right under its bottom, on both
  // sides of its lowest point, the ground is shaded. One lifted off its
  // floor has ground there, and its shadow further down.
  describe("3D objects and their shadows", () => {
    let img: Image;
    beforeAll(() => {
      expect(render(resting, join(dir, "rest.png")).filter((f) => f.kind === "broken")).toEqual([]);
      img = pixels(join(dir, "rest.png"));
    });
    const ground = hex("#e8e4dc");
    const red = (p: number[]) => p[0] > 60 && p[0] > 2 * p[1] + 20 && p[0] > 2 * p[2] + 20;
    const shaded = (p: number[]) => !red(p) && p.every((v, i) => v < ground[i] - 10);

    it.each([
      ["a sphere", 0, true],
      ["a torus lying tilted", 500, true],
      ["a sphere lifted by 0.3", 1000, false],
    ])("%s", (_name, x0, rests) => {
      // The object's lowest pixel in each column of its 500px box.
      const bottom = new Map<number, number>();
      for (let x = x0; x < x0 + 500; x++) for (let y = img.h - 1; y >= 0; y--) if (red(pixelAt(img, x, y))) {
        bottom.set(x, y);
        break;
      }
      const cols = [...bottom.keys()];
      const width = cols[cols.length - 1] - cols[0];
      const low = Math.max(...bottom.values());
      const lowest = cols.filter((x) => bottom.get(x) === low);
      const mid = lowest[Math.floor(lowest.length / 2)];
      for (const x of [-0.2, 0, 0.2].map((f) => Math.round(mid + f * width))) {
        const under = pixelAt(img, x, bottom.get(x)! + 3);
        const where = `under the object at ${x},${bottom.get(x)! + 3}: ${under}`;
        if (rests) expect(shaded(under), where).toBe(true);
        else expect(within(under, ground, 8), where).toBe(true);
      }
      if (!rests) {
        let below = 0;
        for (let y = low + 20; y < img.h; y++) for (let i = 0; i < 500; i++) if (shaded(pixelAt(img, x0 + i, y))) below++;
        expect(below).toBeGreaterThan(2000);
      }
    });
  });

  // A tag's label sits in the middle of its pill, in both app fonts at the
  // sizes posters use, and stays on one line in a box narrower than it.
  describe("the tag", () => {
    let img: Image;
    beforeAll(() => {
      expect(render(tags, join(dir, "tags.png")).filter((f) => f.kind === "broken")).toEqual([]);
      img = pixels(join(dir, "tags.png"));
    });
    const dark = (x: number, y: number) => pixelAt(img, x, y).reduce((a, b) => a + b) < 250;
    const bright = (x: number, y: number) => pixelAt(img, x, y).reduce((a, b) => a + b) > 450;
    // The pill's box and the label's margins inside it: label pixels are
    // the light ones between a row's first and last pill pixel.
    const measure = (x0: number, y0: number) => {
      const xs = [...Array(480).keys()].map((i) => x0 + i);
      const rows = [...Array(135).keys()].map((i) => y0 + i).filter((y) => xs.some((x) => dark(x, y)));
      const [top, bottom] = [rows[0], rows[rows.length - 1]];
      let left = Infinity, right = -Infinity, lTop = Infinity, lBottom = -Infinity, pLeft = Infinity, pRight = -Infinity;
      for (const y of rows) {
        const pill = xs.filter((x) => dark(x, y));
        pLeft = Math.min(pLeft, pill[0]);
        pRight = Math.max(pRight, pill[pill.length - 1]);
        for (let x = pill[0]; x < pill[pill.length - 1]; x++) {
          if (!bright(x, y)) continue;
          [left, right, lTop, lBottom] = [Math.min(left, x), Math.max(right, x), Math.min(lTop, y), Math.max(lBottom, y)];
        }
      }
      return { left: left - pLeft, right: pRight - right, top: lTop - top, bottom: bottom - lBottom, height: bottom - top + 1 };
    };
    const SIZES = [20, 24, 28, 32, 40, 56];
    it.each(["Switzer", "Stack Sans Headline"].flatMap((font, f) => SIZES.map((size, i) => [font, size, 30 + f * 480, 10 + i * 140])))(
      "%s at %spx: the label is centred",
      (_font, size, x0, y0) => {
        const m = measure(x0 as number, y0 as number);
        expect(m.left).toBeGreaterThan(0);
        expect(m.top).toBeGreaterThan(0);
        expect(Math.abs(m.left - m.right), JSON.stringify(m)).toBeLessThanOrEqual(Math.max(2, 0.06 * (size as number)));
        expect(Math.abs(m.top - m.bottom), JSON.stringify(m)).toBeLessThanOrEqual(Math.max(2, 0.1 * (size as number)));
      },
    );

    it("keeps its label on one line in a narrow box", () => {
      expect(measure(30, 850).height).toBe(measure(30, 290).height);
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
