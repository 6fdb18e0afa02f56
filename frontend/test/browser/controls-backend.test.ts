// Every design-tab and toolbar control, and the brand drags, applied
// through the page on the real back end, then read off the poster as the
// render page draws it in the live frame (the drawing `look` and the
// export make) and as the kit's SceneView draws the scene written: the
// chosen colour at a layer's centre, a shadow's darker pixels, a font's
// other glyph widths, a picture in its shape.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";

import type { Frame, Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, colourOf, hasConvert, newBackendPage, withBackend } from "../harness/browser";
import { startModules } from "../harness/modules";
import { FRONTEND, OUT } from "../harness/server";
import type { Drawing } from "./fixtures/drawing";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "LiveURL", "Scene", "EditScene", "Brand", "SetBrandColor"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op)) && hasConvert();

const ACCENT = [200, 50, 100];
const GREY = "#777777";
const text = (id: string, name: string, type: string, y: number, size: number) => ({ id, name, type, frame: { x: 80, y, w: 920 }, props: { text: "Hamburgefonts", size } });
const square = (id: string, name: string, type: string, x: number) => ({ id, name, type, frame: { x, y: 600, w: 240, h: 240 }, props: type === "kit:Shape" ? { shape: "rect", fill: GREY } : { fill: GREY, seed: 3 } });
const SCENE = {
  v: 1,
  canvas: { w: 1080, h: 1080, frames: 1, format: "square" },
  theme: { ground: "#ffffff" },
  layers: [
    { id: "ground", name: "Ground", type: "kit:Ground" },
    text("title", "Title", "kit:Body", 80, 96),
    text("note", "Note", "kit:Sub", 300, 64),
    square("block", "Block", "kit:Shape", 80),
    square("chip", "Chip", "kit:Shape", 420),
    square("blob", "Blob", "kit:Blob", 760),
  ],
};

type Rgb = number[];
type Surface = Page | Frame;
const FONTS = resolve(FRONTEND, "../packages/tokens/fonts");
const near = (a: Rgb, b: Rgb, tol = 12) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const darker = (a: Rgb, b: Rgb) => a.reduce((s, v) => s + v, 0) < b.reduce((s, v) => s + v, 0) - 30;

interface Row {
  name: string;
  // What the person does, on the design page.
  act(page: Page): Promise<void>;
  // What to read off the poster: pixels at poster points, or a text's width.
  at?: [number, number];
  width?: string;
  changed(before: Rgb | number, after: Rgb | number): boolean;
}

const select = async (page: Page, name: string) => {
  await page.getByRole("tab", { name: "Layers" }).click();
  await page.getByRole("treeitem", { name: new RegExp(name) }).locator(".layer-name").click();
  await page.getByRole("tab", { name: "Design" }).click();
};

const ROWS: Row[] = [
  {
    name: "the design's drop shadow darkens the ground under a shape",
    act: async (page) => {
      await page.getByRole("tab", { name: "Design" }).click();
      const field = page.getByLabel("Drop shadow", { exact: true });
      await field.fill("40");
      await field.press("Enter");
    },
    at: [200, 862],
    changed: (b, a) => darker(a as Rgb, b as Rgb),
  },
  {
    name: "Fill › Add fill puts the brand accent behind a text",
    act: async (page) => {
      await select(page, "Title");
      await page.getByRole("button", { name: "Add fill" }).click();
    },
    at: [975, 140],
    changed: (_b, a) => near(a as Rgb, ACCENT),
  },
  {
    name: "Typography › Font sets a text's glyphs in the brand's other family",
    act: async (page) => {
      await select(page, "Title");
      await page.getByLabel("Font", { exact: true }).selectOption("Switzer");
    },
    width: "title",
    changed: (b, a) => Math.abs((a as number) - (b as number)) > 4,
  },
  {
    name: "the toolbar's Colour fills a shape with a brand colour from the page's picker",
    act: async (page) => {
      await select(page, "Block");
      await page.getByRole("toolbar", { name: "Selection" }).getByRole("button", { name: "Colour", exact: true }).click();
      await page.getByRole("dialog", { name: "Colour" }).getByRole("button", { name: "Accent" }).click();
    },
    at: [200, 720],
    changed: (_b, a) => near(a as Rgb, ACCENT),
  },
  {
    name: "Fill › Image puts a project picture in a blob",
    act: async (page) => {
      await select(page, "Blob");
      await page.getByLabel("Image", { exact: true }).selectOption({ label: "red.png" });
    },
    at: [880, 720],
    changed: (_b, a) => near(a as Rgb, [255, 0, 0], 24),
  },
  {
    name: "a brand colour dragged from the Brand tab onto a shape fills it",
    act: async (page) => {
      await page.getByRole("tab", { name: "Brand" }).click();
      await page.getByRole("button", { name: "Edit Accent" }).dragTo(page.locator('.proxy-box[data-box="chip"]'));
    },
    at: [540, 720],
    changed: (_b, a) => near(a as Rgb, ACCENT),
  },
  {
    name: "a brand font dragged from the Brand tab onto a text sets its glyphs",
    act: async (page) => {
      await page.getByRole("tab", { name: "Brand" }).click();
      await page.locator(".font-slot", { hasText: "Headings" }).locator(".font-button").dragTo(page.locator('.proxy-box[data-box="note"]'));
    },
    width: "note",
    changed: (b, a) => Math.abs((a as number) - (b as number)) > 4,
  },
];

describe.skipIf(!ready)(`controls draw on the poster, on the real back end (${program})`, () => {
  const env = withBackend(program);

  it("every control changes what the render page draws", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT, { files: true });
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.goto(`${backend.base}/home?token=${backend.token}`);
    const call = (op: string, args: unknown[]) => page.evaluate(([o, a]) => window.__lumarelBridge!.call(o, a), [op, args] as const);
    const { id, path } = (await call("CreateProject", ["Controls poster", "square", 1080, 1080])) as { id: string; path: string };
    const designId = ((await call("OpenProject", [id])) as { designs: { id: string }[] }).designs[0].id;
    await call("SetBrandColor", [id, "accent", "#c83264"]);
    mkdirSync(join(path, "assets"), { recursive: true });
    execFileSync("convert", ["-size", "64x64", "xc:#ff0000", join(path, "assets", "red.png")]);
    await call("EditScene", [id, designId, [{ op: "set", scene: SCENE }]]);
    await page.goto(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);
    const shown = page.locator("iframe.poster-frame[data-shown]");
    await shown.waitFor({ timeout: 60_000 });
    const frame = async (): Promise<Frame> => (await shown.elementHandle())!.contentFrame() as Promise<Frame>;
    await (await frame()).locator('[data-layer="blob"]').waitFor();
    const scratch = await page.context().newPage();

    // The same scene as the kit's SceneView draws it, in a page of its own
    // with the app's fonts and the project's files.
    const modules = await startModules();
    const view = await page.context().newPage();
    await view.route("**/files/t/**", (route) => {
      const file = join(path, decodeURIComponent(new URL(route.request().url()).pathname.replace("/files/t/", "")));
      return existsSync(file) ? route.fulfill({ path: file }) : route.fulfill({ status: 404 });
    });
    await view.goto(modules.base + "/test/browser/fixtures/index.html?f=drawing");
    await view.waitForFunction(() => document.title === "ready");
    await view.evaluate(async (dir) => {
      for (const [family, file] of [["Switzer", "Switzer-400.woff2"], ["Stack Sans Headline", "StackSansHeadline-400.woff2"]]) {
        document.fonts.add(await new FontFace(family, `url(/@fs${dir}/${file})`).load());
      }
    }, FONTS);
    const sceneFile = join(path, "designs", designId, "scene.json");
    const brandFile = join(path, "brand", "brand.json");
    const drawScene = () =>
      view.evaluate(([s, b]) => (window as unknown as { __drawing: Drawing }).__drawing.show(s as Record<string, unknown>, b, 0.5), [JSON.parse(readFileSync(sceneFile, "utf8")), JSON.parse(readFileSync(brandFile, "utf8"))] as const);

    // The colour the window shows at a poster point, read from a
    // screenshot of the poster.
    const pixel = async (on: Page, poster: ReturnType<Page["locator"]>, [x, y]: [number, number]): Promise<Rgb> => {
      const box = (await poster.boundingBox())!;
      const png = await on.screenshot({ clip: box });
      return colourOf(scratch, png, [x / 1080, y / 1080]);
    };
    // A text layer's width as its glyphs set it, in poster pixels.
    const width = async (on: Surface, layer: string): Promise<number> =>
      on.evaluate((l) => {
        const el = document.querySelector(`[data-layer="${l}"] [data-kit]`);
        if (!el) return 0;
        const r = document.createRange();
        r.selectNodeContents(el);
        const scale = el.closest<HTMLElement>("[data-poster]")!.getBoundingClientRect().width / el.closest<HTMLElement>("[data-poster]")!.offsetWidth;
        return r.getBoundingClientRect().width / scale;
      }, layer);
    const inFrame = async (row: Row) => (row.width ? width(await frame(), row.width) : pixel(page, shown, row.at!));
    const inView = async (row: Row) => {
      await drawScene();
      return row.width ? width(view, row.width) : pixel(view, view.locator("[data-poster]"), row.at!);
    };
    await page.evaluate(() => document.fonts.ready);

    const failed: string[] = [];
    for (const row of ROWS) {
      const before = { frame: await inFrame(row), view: await inView(row) };
      await row.act(page);
      try {
        await expect.poll(async () => row.changed(before.frame, await inFrame(row)), { timeout: 30_000 }).toBe(true);
      } catch {
        failed.push(`${row.name}, render page: ${JSON.stringify(before.frame)} -> ${JSON.stringify(await inFrame(row))}`);
      }
      // The scene on disk once the edit is in, drawn by SceneView.
      const after = await inView(row);
      if (!row.changed(before.view, after)) failed.push(`${row.name}, SceneView: ${JSON.stringify(before.view)} -> ${JSON.stringify(after)}`);
    }
    expect(failed).toEqual([]);
    expect(errors).toEqual([]);
    await modules.close();
    await close();
  }, 400_000);
});
