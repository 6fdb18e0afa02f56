// Which layer a click selects, on the real back end and the real render
// page: the one drawn on top under the pointer, whatever its size, and a
// turned layer by its turned shape.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, hasConvert, newBackendPage, openBackendDesign, withBackend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "LiveURL", "Scene", "EditScene"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op));

const canvas = { w: 1080, h: 1080, frames: 1, format: "square" };

const selected = (page: Page) => page.locator(".proxy-box[data-selected]").evaluateAll((els) => els.map((e) => e.getAttribute("data-box")));

// A click at a point of the poster, in poster pixels.
async function clickPoster(page: Page, x: number, y: number) {
  const r = (await page.locator("iframe.poster-frame[data-shown]").boundingBox())!;
  const z = r.width / canvas.w;
  await page.mouse.click(r.x + x * z, r.y + y * z);
}

describe.skipIf(!ready)(`what a click selects, on the real back end (${program})`, () => {
  const env = withBackend(program);

  it.skipIf(!hasConvert())("a click where a photo brought to the front covers the headline selects the photo", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT, { files: true });
    // The photo is the larger box and starts beneath the headline.
    const scene = {
      v: 1,
      canvas,
      layers: [
        { id: "pic", name: "Photo", type: "image", frame: { x: 240, y: 300, w: 600, h: 500 }, props: { src: "assets/photo.jpg", fit: "cover" } },
        { id: "headline", name: "Headline", type: "kit:Headline", frame: { x: 100, y: 350, w: 880 }, props: { text: "Big sale", size: 96 } },
      ],
    };
    const { sceneFile } = await openBackendDesign(page, backend, scene, async (_call, _id, path) => {
      mkdirSync(join(path, "assets"), { recursive: true });
      execFileSync("convert", ["-size", "600x500", "gradient:#405070-#d0a070", join(path, "assets", "photo.jpg")]);
    });
    const order = () => page.locator(".proxy-box[data-box]").evaluateAll((els) => els.map((e) => e.getAttribute("data-box")));
    await expect.poll(order, { timeout: 60_000 }).toEqual(["pic", "headline"]);
    const head = (await page.locator('[data-box="headline"]').boundingBox())!;
    const pic = (await page.locator('[data-box="pic"]').boundingBox())!;
    // Inside both boxes, and on the photo alone.
    const both = { x: pic.x + pic.width / 2, y: head.y + head.height / 2 };
    const alone = { x: pic.x + pic.width / 2, y: pic.y + pic.height - 20 };
    expect(both.y > pic.y && alone.y > head.y + head.height).toBe(true);

    await page.mouse.click(both.x, both.y);
    await expect.poll(() => selected(page)).toEqual(["headline"]);
    await page.mouse.click(alone.x, alone.y);
    await expect.poll(() => selected(page)).toEqual(["pic"]);
    await page.keyboard.press("Control+Shift+BracketRight");
    const onDisk = () => (JSON.parse(readFileSync(sceneFile, "utf8")) as { layers: { id: string }[] }).layers.map((l) => l.id);
    await expect.poll(onDisk, { timeout: 20_000 }).toEqual(["headline", "pic"]);
    // The frame has drawn the new order once its boxes come in it.
    await expect.poll(order, { timeout: 20_000 }).toEqual(["headline", "pic"]);

    await clickPoster(page, 1040, 1040);
    await expect.poll(() => selected(page)).toEqual([]);
    await page.mouse.click(both.x, both.y);
    await expect.poll(() => selected(page)).toEqual(["pic"]);
    await expect.poll(() => page.getByRole("treeitem", { name: /Photo/ }).getAttribute("aria-selected")).toBe("true");
    expect(errors).toEqual([]);
    await close();
  });

  it("a 45° turned square is hit inside its turned shape, not in the corners of its unturned box", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT);
    // The square's centre is (540, 540); turned, its corners lie 212 px
    // from it along the axes.
    const scene = {
      v: 1,
      canvas,
      layers: [
        { id: "under", name: "Under", type: "kit:Shape", frame: { x: 0, y: 0, w: 1080, h: 1080 }, props: { kind: "rect", fill: "#dddddd" } },
        { id: "badge", name: "Badge", type: "kit:Shape", frame: { x: 390, y: 390, w: 300, h: 300, rotate: 45 }, props: { kind: "rect", fill: "#3366cc" } },
      ],
    };
    await openBackendDesign(page, backend, scene);
    await page.locator('[data-box="badge"]').waitFor({ state: "attached", timeout: 60_000 });
    await page.locator(".board:not([data-easing])").waitFor();

    for (const [x, y, want] of [
      [400, 400, "under"], // the unturned box's top left corner
      [545, 345, "badge"], // by the turned top corner, above the unturned box
      [680, 680, "under"], // the unturned box's bottom right corner
      [735, 540, "badge"], // by the turned right corner
    ] as const) {
      await clickPoster(page, x, y);
      await expect.poll(() => selected(page), { message: `at ${x}, ${y}` }).toEqual([want]);
    }
    expect(errors).toEqual([]);
    await close();
  });
});
