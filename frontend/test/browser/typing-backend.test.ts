// Typing in place on the real back end and the real render page in the
// poster frame: the editor shows the words, the saved file keeps the
// accent marks, and the keyboard is the canvas's again afterwards.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, newBackendPage, withBackend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "LiveURL", "Scene", "EditScene"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op));

describe.skipIf(!ready)(`typing in place on the real back end (${program})`, () => {
  const env = withBackend(program);

  it("shows Summer *sale* as words, saves the marks, and Ctrl+Z after Ctrl+Enter puts the file back", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT);
    await page.goto(`${backend.base}/home?token=${backend.token}`);
    const { id, path } = (await page.evaluate(() => window.__lumarelBridge!.call("CreateProject", ["Typing poster", "square", 1080, 1080]))) as { id: string; path: string };
    const opened = (await page.evaluate((p) => window.__lumarelBridge!.call("OpenProject", [p]), id)) as { designs: { id: string }[] };
    const designId = opened.designs[0].id;
    const sceneFile = join(path, "designs", designId, "scene.json");
    const seed = {
      v: 1,
      canvas: { w: 1080, h: 1080, frames: 1, format: "square" },
      layers: [{ id: "head", name: "Headline", type: "kit:Headline", frame: { x: 100, y: 200, w: 880 }, props: { text: "Summer *sale*", size: 120 } }],
    };
    await page.evaluate(([p, d, scene]) => window.__lumarelBridge!.call("EditScene", [p, d, [{ op: "set", scene }]]), [id, designId, seed] as const);
    const original = readFileSync(sceneFile, "utf8");

    await page.goto(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);
    const box = page.locator('[data-box="head"]');
    await box.waitFor({ state: "attached", timeout: 60_000 });
    const r = (await box.boundingBox())!;
    await page.mouse.dblclick(r.x + r.width / 2, r.y + r.height / 2);

    const frame = (await page.locator("iframe.poster-frame[data-shown]").first().contentFrame())!;
    const editor = frame.locator('[data-typing="head"]');
    await editor.waitFor({ timeout: 20_000 });
    expect(await editor.textContent()).toBe("Summer sale");
    expect(await editor.locator("[data-accent]").textContent()).toBe("sale");
    await page.keyboard.press("Home");
    await page.keyboard.type("Hot ");
    await page.keyboard.press("Control+Enter");
    await expect.poll(() => JSON.parse(readFileSync(sceneFile, "utf8")).layers[0].props.text, { timeout: 20_000 }).toBe("Hot Summer *sale*");

    // No click: the keyboard is back on the canvas.
    await page.keyboard.press("Control+z");
    await expect.poll(() => readFileSync(sceneFile, "utf8"), { timeout: 20_000 }).toBe(original);
    expect(errors).toEqual([]);
    await close();
  });
});
