// What an insert draws: every catalogue item, made by the page's own
// insert code, drawn alone by the kit in chromium both as the design page
// draws it (SceneView) and as the render page exports it, then read back
// from the pixels (ImageMagick) and, for the QR code, by zbarimg.
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Brand } from "../../src/bridge/types";
import { launch, newPage } from "../harness/browser";
import { startModules, type Modules } from "../harness/modules";
import { DEV_TOOL } from "../harness/server";
import type { Drawing } from "./fixtures/drawing";

const run = promisify(execFile);
const has = (tool: string) => {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`]);
    return true;
  } catch {
    return false;
  }
};

type Layer = Record<string, any>;
type W = { __drawing: Drawing };

const COLORS = { accent: "#3861f9", ink: "#0b0b0c", paper: "#ffffff" };
const BRAND_JSON = { colors: COLORS, fonts: {}, logo: {}, voice: "" };
// The brand document the page reads: a logo file under brand/.
const BRAND: Brand = { name: "Kiosk", colors: [], fonts: {}, logo: { light: { file: "logo.png", issues: [] } } };
const LOGO_RGB = [255, 0, 255];
const THEME = { ground: "brand.paper", fg: "brand.ink", accent: "brand.accent" };
const scene = (...layers: Layer[]) => ({
  canvas: { w: 1080, h: 1080, frames: 1 },
  theme: THEME,
  layers: [{ id: "bg", type: "kit:Ground", props: { texture: "none" } }, ...layers],
  v: 1,
});

interface Pixels {
  w: number;
  h: number;
  rgb: Buffer;
}
const decode = (png: Buffer): Pixels => {
  const [w, h] = execFileSync("identify", ["-format", "%w %h", "png:-"], { input: png, encoding: "utf8" }).split(" ").map(Number);
  return { w, h, rgb: execFileSync("convert", ["png:-", "-depth", "8", "rgb:-"], { input: png, maxBuffer: 64 << 20 }) };
};
const at = (p: Pixels, x: number, y: number) => {
  const i = (Math.round(y) * p.w + Math.round(x)) * 3;
  return [p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]];
};
const blank = (c: number[]) => c.every((v) => v > 235);
// The smallest box holding every pixel unlike the white ground.
function inked(p: Pixels): { x: number; y: number; w: number; h: number } | null {
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let y = 0; y < p.h; y++) {
    for (let x = 0; x < p.w; x++) {
      if (blank(at(p, x, y))) continue;
      x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
    }
  }
  return x1 < 0 ? null : { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}
const count = (p: Pixels, want: number[], tol = 24) => {
  let n = 0;
  for (let i = 0; i < p.rgb.length; i += 3) if (Math.abs(p.rgb[i] - want[0]) + Math.abs(p.rgb[i + 1] - want[1]) + Math.abs(p.rgb[i + 2] - want[2]) <= tol) n++;
  return n;
};
const digest = (p: Pixels) => execFileSync("sha256sum", { input: p.rgb, encoding: "utf8" }).slice(0, 16);
const qrText = (png: string) => execFileSync("zbarimg", ["-q", "--raw", png], { encoding: "utf8" }).trim();

// Points of a shape's frame, as shares of its width and height, that its
// outline fills (true) or leaves empty (false).
const OUTLINES: [string, [number, number, boolean][]][] = [
  ["ellipse", [[0.5, 0.5, true], [0.03, 0.03, false], [0.97, 0.03, false], [0.03, 0.97, false], [0.97, 0.97, false]]],
  ["polygon", [[0.5, 0.5, true], [0.5, 0.03, true], [0.03, 0.03, false], [0.97, 0.97, false]]],
  ["star", [[0.5, 0.5, true], [0.5, 0.04, true], [0.03, 0.5, false], [0.5, 0.97, false], [0.97, 0.03, false]]],
  ["line", [[0.5, 0.5, true], [0.05, 0.5, true], [0.5, 0.05, false], [0.5, 0.95, false]]],
  ["arrow", [[0.3, 0.5, true], [0.3, 0.1, false], [0.97, 0.5, true], [0.92, 0.1, true], [0.99, 0.05, false]]],
];

let modules: Modules;
let browser: Browser;
let page: Page;
let close: () => Promise<void>;
let dir = "";
let logo: Buffer;
const layers: Record<string, Layer> = {};
const drawn: Record<string, Pixels> = {};
const exported: Record<string, Pixels> = {};
const canExport = existsSync(DEV_TOOL);

const show = (s: unknown, zoom = 1) => page.evaluate(([s, b, z]) => (window as unknown as W).__drawing.show(s as Record<string, unknown>, b, z), [s, BRAND_JSON, zoom] as const);
const shot = async (s: unknown, zoom = 1) => {
  await show(s, zoom);
  return decode(await page.screenshot({ clip: { x: 0, y: 0, width: Math.round(1080 * zoom), height: Math.round(1080 * zoom) } }));
};

// exportOf renders a scene in its own design folder of the test project
// with the developer tool, as `look` and the export do.
async function exportOf(name: string, s: unknown): Promise<Pixels> {
  const design = join(dir, "designs", `d_${name}`);
  mkdirSync(design, { recursive: true });
  writeFileSync(join(design, "scene.json"), JSON.stringify(s));
  const out = join(dir, `${name}.png`);
  await run(DEV_TOOL, ["render", "design", design, "--out", out], { timeout: 120_000 });
  return decode(readFileSync(out));
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "lumarel-insert-"));
  mkdirSync(join(dir, "brand"));
  logo = execFileSync("convert", ["-size", "240x120", `xc:rgb(${LOGO_RGB.join(",")})`, "png:-"]);
  writeFileSync(join(dir, "brand", "logo.png"), logo);
  writeFileSync(join(dir, "brand", "brand.json"), JSON.stringify(BRAND_JSON));
  modules = await startModules();
  browser = await launch();
  ({ page, close } = await newPage(browser, { stub: false, viewport: { width: 1100, height: 1100 } }));
  await page.route("**/files/t/**", (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname.replace("/files/t/", ""));
    return path === "brand/logo.png" ? route.fulfill({ body: logo, contentType: "image/png" }) : route.fulfill({ status: 404 });
  });
  await page.goto(modules.base + "/test/browser/fixtures/index.html?f=drawing");
  await page.waitForFunction(() => document.title === "ready");
  const ids = await page.evaluate(() => (window as unknown as W).__drawing.ids);
  for (const id of ids) {
    layers[id] = await page.evaluate(([id, b]) => (window as unknown as W).__drawing.insert(id, b), [id, BRAND] as const);
    drawn[id] = await shot(scene(layers[id]));
  }
  if (canExport) {
    // Three renders at a time: each starts its own browser.
    const names = Object.keys(layers);
    for (let i = 0; i < names.length; i += 3) {
      await Promise.all(names.slice(i, i + 3).map(async (id) => (exported[id] = await exportOf(id, scene(layers[id])))));
    }
  }
  // About forty seconds alone: 24 drawings and 24 renders.
}, 600_000);

afterAll(async () => {
  await close?.();
  await browser?.close();
  await modules?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const paths = [
  ["on the design page", drawn],
  ["in the export", exported],
] as const;

describe.each(paths)("every catalogue item %s", (where, pics) => {
  const skip = where === "in the export" && !canExport;

  it.skipIf(skip)("draws something, and something unlike every other item", () => {
    const ids = Object.keys(layers);
    expect(ids).toHaveLength(24);
    const byDigest = new Map<string, string[]>();
    for (const id of ids) {
      expect(inked(pics[id]), `${id} draws nothing`).not.toBeNull();
      const d = digest(pics[id]);
      byDigest.set(d, [...(byDigest.get(d) ?? []), id]);
    }
    expect([...byDigest.values()].filter((same) => same.length > 1)).toEqual([]);
  });

  it.skipIf(skip).each(OUTLINES)("%s: its outline fills what it names and leaves the rest of its frame empty", (id, points) => {
    const f = layers[id].frame;
    for (const [sx, sy, filled] of points) {
      const c = at(pics[id], f.x + sx * f.w, f.y + sy * f.h);
      expect(!blank(c), `${id} at ${sx},${sy} is ${c}`).toBe(filled);
    }
  });

  it.skipIf(skip || !has("zbarimg"))("the QR code reads back as its link, and the logo is the brand's file", () => {
    const png = join(dir, `qr-${where}.png`);
    execFileSync("convert", ["-size", `${pics.qr.w}x${pics.qr.h}`, "-depth", "8", "rgb:-", png], { input: pics.qr.rgb });
    expect(qrText(png)).toBe(layers.qr.props.link);
    expect(count(pics.logo, LOGO_RGB)).toBeGreaterThan(0.5 * 60 * 120);
  });
});

// Typing into a new Stat, Price or List: what the editor showed, changed,
// is what the kit then draws.
describe("typing into a new layer", () => {
  it.each([
    ["stat", "42%\nHappy guests"],
    ["price", "TSh19,500"],
    ["list", "Fresh bread\nHot coffee"],
  ])("%s draws the typed words", async (id, typed) => {
    const text = await page.evaluate(
      async ([layer, typed, b]) => {
        const d = (window as unknown as W).__drawing;
        const s = { canvas: { w: 1080, h: 1080 }, layers: [layer] };
        const ops = d.textOps(s, String(layer.id), typed) as unknown as { patch: { props: Record<string, unknown> } }[];
        const edited = { ...layer, props: { ...(layer.props as object), ...ops[0].patch.props } };
        await d.show({ ...s, layers: [edited] }, b, 1);
        return (document.querySelector(`[data-layer="${String(layer.id)}"]`) as HTMLElement).innerText;
      },
      [layers[id], typed, BRAND_JSON] as const,
    );
    expect(text.replace(/\s+/g, " ").trim()).toBe(typed.replace(/\s+/g, " "));
  });
});

// The canvas draws what the export draws.
describe("the design page and the export agree", () => {
  it.skipIf(!canExport)("a layer written with a frame width only draws the same box in both", async () => {
    const s = scene({ id: "c", type: "kit:Chevrons", frame: { x: 83, y: 83, w: 200 }, props: {} });
    const a = inked(await shot(s));
    const b = inked(await exportOf("chevrons", s));
    expect(a).not.toBeNull();
    expect(a!.h).toBeGreaterThan(60);
    for (const k of ["x", "y", "w", "h"] as const) expect(Math.abs(a![k] - b![k]), `${k}: ${a![k]} against ${b![k]}`).toBeLessThanOrEqual(3);
  });

  it.each([0.56, 0.37])("the noise ground shows no seam at zoom %s", async (zoom) => {
    const p = await shot({ ...scene(), layers: [{ id: "bg", type: "kit:Ground", props: { texture: "noise" } }] }, zoom);
    // Mean brightness of every column and row: a seam stands out from
    // both neighbours by far more than the noise between columns does.
    const lines = (n: number, m: number, px: (i: number, j: number) => number[]) =>
      Array.from({ length: n }, (_, i) => {
        let s = 0;
        for (let j = 0; j < m; j++) s += px(i, j).reduce((a, b) => a + b, 0);
        return s / m / 3;
      });
    // The poster's last line of pixels is only partly covered at a zoom.
    const inner = (m: number[]) => m.slice(2, -3);
    for (const means of [inner(lines(p.w, p.h, (x, y) => at(p, x, y))), inner(lines(p.h, p.w, (y, x) => at(p, x, y)))]) {
      const jumps = means.slice(1, -1).map((m, i) => Math.abs(m - (means[i] + means[i + 2]) / 2));
      const typical = [...jumps].sort((a, b) => a - b)[Math.floor(jumps.length / 2)];
      const worst = Math.max(...jumps);
      expect(worst, `line ${jumps.indexOf(worst) + 1} of ${means.length}`).toBeLessThan(Math.max(0.5, typical * 8));
    }
  });
});
