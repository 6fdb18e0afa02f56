// A photo whose recipe the back end refuses is said under the design on
// the real back end with nothing selected, naming the layer and the step,
// and the notice's button removes the step; photos whose recipes render
// say nothing.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, newBackendPage, withBackend, type Backend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "Scene", "EditScene"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op));

type Step = { type: string; [k: string]: unknown };
type Layer = { id: string; props: { fx?: Step[] } };

const GOOD: Step[] = [{ type: "grade", exposure: 0.4 }];

// A project whose one design holds the photos given, each a layer with its
// own name and recipe, opened on the design page with nothing selected.
// The page's check of a photo asks its full-size recipe (fxw=0).
async function openPhotos(page: Page, backend: Backend, photos: { id: string; name: string; fx: Step[] }[]) {
  await page.goto(`${backend.base}/home?token=${backend.token}`);
  const call = (op: string, args: unknown[]) => page.evaluate(([o, a]) => window.__lumarelBridge!.call(o, a), [op, args] as const);
  const { id, path } = (await call("CreateProject", ["Photos", "square", 1080, 1080])) as { id: string; path: string };
  const opened = (await call("OpenProject", [id])) as { designs: { id: string }[] };
  const designId = opened.designs[0].id;
  mkdirSync(join(path, "assets"), { recursive: true });
  execFileSync("convert", ["-size", "800x600", "gradient:#405070-#d0a070", join(path, "assets", "photo.jpg")]);
  const layers = photos.map((p, i) => ({ id: p.id, name: p.name, type: "image", frame: { x: 0, y: i * 540, w: 1080, h: 540 }, props: { src: "assets/photo.jpg", fit: "cover", fx: p.fx } }));
  await call("EditScene", [id, designId, [{ op: "set", scene: { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers } }]]);
  const checked: Step[][] = [];
  page.on("response", (r) => {
    const u = new URL(r.url());
    if (u.searchParams.get("fxw") === "0" && u.searchParams.has("fxl")) checked.push(JSON.parse(u.searchParams.get("fx")!) as Step[]);
  });
  await page.goto(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);
  await page.locator("iframe.poster-frame[data-shown]").waitFor({ timeout: 60_000 });
  const sceneFile = join(path, "designs", designId, "scene.json");
  const layersOnDisk = () => (JSON.parse(readFileSync(sceneFile, "utf8")) as { layers: Layer[] }).layers;
  return { checked, layersOnDisk };
}

describe.skipIf(!ready)(`photo faults under the design on the real back end (${program})`, () => {
  const env = withBackend(program);

  it("names the layer and the refused step without a selection, and its button removes the step", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT, { files: true });
    // A look without its name is refused; the other photo renders.
    const { layersOnDisk } = await openPhotos(page, backend, [
      { id: "beach", name: "Beach", fx: GOOD },
      { id: "sky", name: "Sky", fx: [...GOOD, { type: "look" }] },
    ]);

    const notice = page.locator(".canvas-notice");
    await expect.poll(() => notice.textContent(), { timeout: 60_000 }).toMatch(/^Step 2 of the photo “Sky”, look, does not render: name is one of film-warm/);
    // The photo panel is not open: the notice is the design's own.
    expect(await page.getByRole("alert").filter({ hasText: "does not render" }).count()).toBe(0);

    await notice.getByRole("button", { name: "Remove look" }).click();
    await expect.poll(() => layersOnDisk().map((l) => l.props.fx), { timeout: 20_000 }).toEqual([GOOD, GOOD]);
    await expect.poll(() => notice.count(), { timeout: 20_000 }).toBe(0);
    expect(errors).toEqual([]);
    await close();
  }, 240_000);

  it("says nothing for photos whose recipes render", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT, { files: true });
    const warm: Step[] = [{ type: "look", name: "film-warm" }];
    const { checked } = await openPhotos(page, backend, [
      { id: "beach", name: "Beach", fx: GOOD },
      { id: "sky", name: "Sky", fx: warm },
    ]);
    // Both recipes asked and answered; the answers reach the page's state
    // within a frame or two.
    await expect.poll(() => checked, { timeout: 60_000 }).toEqual(expect.arrayContaining([GOOD, warm]));
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    expect(await page.locator(".canvas-notice").count()).toBe(0);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(errors).toEqual([]);
    await close();
  }, 240_000);
});
