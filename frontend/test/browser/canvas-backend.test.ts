// Hand edits on the real back end and the real render page: a nudge on the
// canvas changes scene.json on disk and Ctrl+Z puts the file back byte for
// byte; the live labels of a turned layer say what the design tab says; a
// Headline from the palette lands where the placing rule puts it.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, newBackendPage, openBackendDesign, withBackend } from "../harness/browser";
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

  it("while a turned layer moves and resizes, the live label shows the X, Y and W × H the design tab shows once it lands", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT);
    const scene = { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers: [{ id: "badge", name: "Badge", type: "kit:Shape", frame: { x: 400, y: 500, w: 300, h: 200, rotate: 20 }, props: { kind: "rect", fill: "#3366cc" } }] };
    await openBackendDesign(page, backend, scene);
    const box = page.locator('[data-box="badge"]');
    await box.waitFor({ state: "attached", timeout: 60_000 });
    // The outline is the layer's own 300 × 200 turned, not the turned
    // layer's bounds (about 350 × 291) turned once more.
    const [ow, oh] = await box.evaluate((el) => [(el as HTMLElement).offsetWidth, (el as HTMLElement).offsetHeight]);
    expect(ow / oh).toBeCloseTo(1.5, 1);
    const r = (await box.boundingBox())!;
    await page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
    await page.getByRole("tab", { name: "Design" }).click();
    const field = (k: string) => page.getByLabel(k, { exact: true }).inputValue();
    await expect.poll(() => field("X")).toBe("400");

    // A drag from `from` by (dx, dy) screen px: the label shown before the
    // button comes up.
    const drag = async (from: { x: number; y: number }, dx: number, dy: number) => {
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + dx / 2, from.y + dy / 2, { steps: 3 });
      await page.mouse.move(from.x + dx, from.y + dy, { steps: 3 });
      const label = await page.locator(".live-label").textContent();
      await page.mouse.up();
      return label;
    };
    const moved = await drag({ x: r.x + r.width / 2, y: r.y + r.height / 2 }, 37, 23);
    await expect.poll(() => field("X")).not.toBe("400");
    expect(moved).toBe(`${await field("X")}, ${await field("Y")}`);
    // The handles are drawn again where the frame reports the layer now.
    await expect.poll(async () => (await box.boundingBox())!.x).not.toBe(r.x);

    const corner = (await page.locator('.proxy-handle[data-handle="se"]').boundingBox())!;
    const resized = await drag({ x: corner.x + corner.width / 2, y: corner.y + corner.height / 2 }, 29, 17);
    await expect.poll(() => field("W")).not.toBe("300");
    expect(resized).toBe(`${await field("W")} × ${await field("H")}`);
    expect(errors).toEqual([]);
    await close();
  });

  it("a Headline inserted from the palette on a 1080-wide poster lands at the placing rule's x 86.5", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT);
    const { sceneFile } = await openBackendDesign(page, backend, { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers: [] });
    await page.locator(".board:not([data-easing])").waitFor();
    await page.keyboard.press("/");
    const palette = page.getByRole("dialog", { name: "Insert" });
    await palette.getByRole("textbox").fill("Headline");
    await page.keyboard.press("Enter");
    await palette.waitFor({ state: "detached" });
    const headline = () => (JSON.parse(readFileSync(sceneFile, "utf8")) as { layers: { type: string; frame: Record<string, number> }[] }).layers.find((l) => l.type === "kit:Headline");
    await expect.poll(() => headline()?.frame).toEqual({ x: 86.5, y: 475.2, w: 907 });
    expect(errors).toEqual([]);
    await close();
  });
});

