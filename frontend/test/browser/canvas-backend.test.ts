// Hand edits on the real back end: a nudge on the canvas changes
// scene.json on disk, and Ctrl+Z puts the file back byte for byte.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, newBackendPage, withBackend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "LiveURL", "Scene", "EditScene"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op));

describe.skipIf(!ready)(`canvas edits on the real back end (${program})`, () => {
  const env = withBackend(program);

  it("nudges a layer by one pixel on disk and undoes it byte for byte", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT);
    await page.goto(`${backend.base}/home?token=${backend.token}`);
    const { id, path } = (await page.evaluate(() => window.__lumarelBridge!.call("CreateProject", ["Canvas poster", "square", 1080, 1080]))) as { id: string; path: string };
    const opened = (await page.evaluate((p) => window.__lumarelBridge!.call("OpenProject", [p]), id)) as { designs: { id: string }[] };
    const designId = opened.designs[0].id;
    const sceneFile = join(path, "designs", designId, "scene.json");
    // The scene as the back end writes it, with a fraction that must
    // survive the trip through the page.
    const seed = { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers: [{ id: "block", name: "Block", type: "kit:Shape", frame: { x: 100, y: 200.25, w: 300, h: 300 }, props: { kind: "rect" } }] };
    await page.evaluate(([p, d, scene]) => window.__lumarelBridge!.call("EditScene", [p, d, [{ op: "set", scene }]]), [id, designId, seed] as const);
    const original = readFileSync(sceneFile, "utf8");

    await page.goto(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);
    const box = page.locator('[data-box="block"]');
    await box.waitFor({ state: "attached", timeout: 60_000 });
    const r = (await box.boundingBox())!;
    await page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => JSON.parse(readFileSync(sceneFile, "utf8")).layers[0].frame.x, { timeout: 20_000 }).toBe(101);
    const nudged = JSON.parse(readFileSync(sceneFile, "utf8"));
    expect(nudged.layers[0].frame).toMatchObject({ x: 101, y: 200.25, w: 300, h: 300 });

    await page.keyboard.press("Control+z");
    await expect.poll(() => readFileSync(sceneFile, "utf8"), { timeout: 20_000 }).toBe(original);
    expect(errors).toEqual([]);
    await close();
  });
});
