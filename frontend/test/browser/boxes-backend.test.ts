// Dialogs and boxes over the design page, on the real back end and the real
// render page, as a person sees them: one dimming layer covers the whole
// window under a dialog and nothing of the page is drawn over one; and
// while a dialog or the colour picker's question is open the canvas's keys
// do not act, so Ctrl+Z cannot undo behind it and the colour picked is
// applied when the question is answered.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, colourOf, hasConvert, newBackendPage, openBackendDesign, withBackend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "LiveURL", "Scene", "EditScene", "Brand", "SetBrandColor"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op)) && hasConvert();

type Rgb = number[];
type Clip = { x: number; y: number; width: number; height: number };

const canvas = { w: 1080, h: 1080, frames: 1, format: "square" };

// The mean colour of a part of the window, read off a screenshot.
const meanColour = async (page: Page, clip: Clip): Promise<Rgb> => colourOf(page, await page.screenshot({ clip, animations: "disabled" }));

const brightness = (c: Rgb) => c.reduce((s, v) => s + v, 0) / 3;
const near = (a: Rgb, b: Rgb, tol = 12) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const centre = async (page: Page, selector: string) => {
  const r = (await page.locator(selector).boundingBox())!;
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
};
const patch = async (page: Page, selector: string): Promise<Clip> => {
  const c = await centre(page, selector);
  return { x: Math.round(c.x - 12), y: Math.round(c.y - 12), width: 24, height: 24 };
};
const intersects = (a: Clip, b: Clip) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe.skipIf(!ready)(`dialogs and boxes over the design page, on the real back end (${program})`, () => {
  const env = withBackend(program);

  it.each([
    { name: "the Export dialog", title: "Export", open: (page: Page) => page.getByRole("button", { name: "Export", exact: true }).click() },
    { name: "the Insert palette", title: "Insert", open: (page: Page) => page.keyboard.press("/") },
  ])("$name dims the whole window, side panels and title bar included, and the selected photo's bar stays beneath it", async ({ title, open }) => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT, { files: true });
    // The photo's top lies at the poster's middle, so its bar is drawn where
    // the dialog opens, in the middle of the window.
    const scene = { v: 1, canvas, layers: [{ id: "pic", name: "Photo", type: "image", frame: { x: 240, y: 400, w: 600, h: 500 }, props: { src: "assets/photo.jpg", fit: "cover" } }] };
    await openBackendDesign(page, backend, scene, async (_call, _id, path) => {
      mkdirSync(join(path, "assets"), { recursive: true });
      execFileSync("convert", ["-size", "600x500", "gradient:#405070-#d0a070", join(path, "assets", "photo.jpg")]);
    });
    await page.locator('[data-box="pic"]').waitFor({ timeout: 60_000 });
    const pic = await centre(page, '[data-box="pic"]');
    await page.mouse.click(pic.x, pic.y);
    const bar = page.getByRole("toolbar", { name: "Selection" });
    await bar.getByRole("button", { name: "More" }).waitFor();
    const barBox = (await bar.boundingBox())!;
    const places = { "the left panel": await patch(page, "aside.panel.left"), "the right panel": await patch(page, "aside.panel.right"), "the title bar": await patch(page, ".titlebar") };
    const before: Record<string, Rgb> = {};
    for (const [k, clip] of Object.entries(places)) before[k] = await meanColour(page, clip);

    await open(page);
    const dialog = page.getByRole("dialog", { name: title });
    await dialog.waitFor();
    const box = (await dialog.boundingBox())!;
    if (title === "Export") expect(intersects(barBox, box), "the photo's bar lies where the dialog opens").toBe(true);

    // Inside the dialog (less its rounded corners) the window shows the
    // same pixels whether the page beneath is drawn or not.
    const inner = { x: Math.ceil(box.x + 16), y: Math.ceil(box.y + 16), width: Math.floor(box.width - 32), height: Math.floor(box.height - 32) };
    const shown = await page.screenshot({ clip: inner, animations: "disabled" });
    await page.evaluate(() => document.querySelector<HTMLElement>(".page")!.style.setProperty("visibility", "hidden"));
    const alone = await page.screenshot({ clip: inner, animations: "disabled" });
    await page.evaluate(() => document.querySelector<HTMLElement>(".page")!.style.removeProperty("visibility"));
    expect(shown.equals(alone), "nothing of the page is drawn over the dialog").toBe(true);

    // Every part of the window outside the dialog is dimmed.
    for (const [k, clip] of Object.entries(places)) {
      const after = await meanColour(page, clip);
      expect(brightness(before[k]) - brightness(after), k).toBeGreaterThan(20);
    }

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(errors).toEqual([]);
    await close();
  });

  it("Ctrl+Z under a dialog or the picker's Add to brand? box undoes nothing; answering the box applies the colour, and Ctrl+Z works again after", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT);
    const scene = { v: 1, canvas, theme: { ground: "#ffffff" }, layers: [{ id: "block", name: "Block", type: "kit:Shape", frame: { x: 100, y: 200, w: 300, h: 300 }, props: { kind: "rect", fill: "#777777" } }] };
    const { path, sceneFile } = await openBackendDesign(page, backend, scene, async (call, id) => void (await call("SetBrandColor", [id, "accent", "#c83264"])));
    const block = () => (JSON.parse(readFileSync(sceneFile, "utf8")) as { layers: { frame: { x: number }; props: { fill: string } }[] }).layers[0];
    await page.locator('[data-box="block"]').waitFor({ timeout: 60_000 });
    const at = await centre(page, '[data-box="block"]');
    await page.mouse.click(at.x, at.y);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => block().frame.x).toBe(101);

    // Under the Export dialog. Edits of one design run in order, so the
    // nudge after it lands on whatever Ctrl+Z did.
    await page.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByRole("dialog", { name: "Export" }).waitFor();
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Export" }).waitFor({ state: "detached" });
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => block().frame.x).toBe(102);

    // Under the picker's question, asked once the custom colour is used.
    await page.getByRole("toolbar", { name: "Selection" }).getByRole("button", { name: "Colour", exact: true }).click();
    // A colour of its own opens the picker on the custom colour.
    await page.getByLabel("Hex").fill("1d9e75");
    await page.getByRole("button", { name: "Use this colour" }).click();
    const ask = page.getByRole("dialog", { name: "Add to brand?" });
    await ask.waitFor();
    await page.keyboard.press("Control+z");
    await ask.getByRole("button", { name: "Add", exact: true }).click();
    await ask.waitFor({ state: "detached" });
    await expect.poll(() => block().props.fill).toBe("brand.colour1");
    expect(block().frame.x).toBe(102);
    expect(JSON.parse(readFileSync(join(path, "brand", "brand.json"), "utf8")).colors.colour1).toBe("#1d9e75");
    // The poster in the window shows it, once the frame that knows the new
    // brand colour is swapped in.
    const drawn = async () => {
      const poster = await page.locator("iframe.poster-frame[data-shown]").boundingBox();
      if (!poster) return false;
      const z = poster.width / 1080;
      return near(await meanColour(page, { x: Math.round(poster.x + 252 * z - 4), y: Math.round(poster.y + 350 * z - 4), width: 8, height: 8 }), [0x1d, 0x9e, 0x75]);
    };
    await expect.poll(drawn, { timeout: 30_000 }).toBe(true);

    // With the box answered, the keys are the canvas's again.
    await page.keyboard.press("Control+z");
    await expect.poll(() => block().props.fill).toBe("#777777");
    expect(errors).toEqual([]);
    await close();
  });
});
