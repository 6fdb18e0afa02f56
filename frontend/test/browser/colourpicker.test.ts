// The page's one colour picker, in chromium against the stub bridge: it
// opens beside what was clicked and inside the window, from the side
// panel and from the context toolbar alike; colours are picked from the
// brand, typed, taken from the field and hue strip, or from the recent
// ones; the toolbar's swatch shows the selection's colour; and the design
// tab offers only the controls a layer draws.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { calls, newPage, waitForCalls, withBrowser } from "../harness/browser";

const env = withBrowser();

const PROJECT = { id: "p1", name: "Spring sale", path: "/x", format: "feed", width: 1080, height: 1440, designs: 1, updatedAt: "", openedAt: "" };
const DESIGN = { id: "d1", name: "Launch", width: 1080, height: 1440, frames: 1, format: "feed", layers: [] };
const BRAND = { name: "Acme", colors: [{ role: "ink", hex: "#112233" }, { role: "accent", hex: "#C83264" }], fonts: {}, logo: {} };
const ASSETS = [{ id: "assets/red.png", name: "red.png", path: "assets/red.png", kind: "image", preflight: { ok: true, issues: [] } }];

let keys = 0;

// The frame on the test server reports one box, "h1": the layer under test.
const sceneWith = (layer: Record<string, unknown>) => ({ v: 1, canvas: { w: 1080, h: 1440 }, layers: [{ id: "h1", name: "Subject", ...layer }] });

async function open(
  layer: Record<string, unknown>,
  viewport = { width: 1440, height: 900 },
  edited?: Record<string, unknown>,
): Promise<{ page: Page; close(): Promise<void> }> {
  const scene = sceneWith(layer);
  const opened = await newPage(env.browser, {
    viewport,
    stub: {
      answers: {
        OpenProject: { result: { project: PROJECT, designs: [DESIGN], assets: ASSETS } },
        AgentStatus: { result: { state: "ready" } },
        LiveURL: { result: env.servers.liveURL(`picker${++keys}`, "d1") },
        Designs: { result: [DESIGN] },
        Brand: { result: BRAND },
        Scene: { result: { scene } },
        EditScene: { result: { before: "{}", scene: edited ? sceneWith(edited) : scene } },
      },
    },
  });
  await opened.page.goto(env.servers.base + "/lumarel?p=p1");
  await opened.page.getByRole("treeitem", { name: /Subject/ }).locator(".layer-name").click();
  await opened.page.getByRole("tab", { name: "Design" }).click();
  return opened;
}

const TEXT = { type: "kit:Body", props: { text: "Hi", color: "#445566" } };
const toolbarColour = (page: Page) => page.getByRole("toolbar", { name: "Selection" }).getByRole("button", { name: "Colour", exact: true });
const sideColour = (page: Page) => page.locator(".design-tab").getByRole("button", { name: "Colour", exact: true });
const patches = async (page: Page, n: number) => (await waitForCalls(page, "EditScene", n)).map((c) => c.args[2]);

describe("the colour picker", () => {
  it.each([
    { name: "the side panel's Colour field", anchor: sideColour, viewport: { width: 1440, height: 900 } },
    { name: "the side panel's Colour field in a short window", anchor: sideColour, viewport: { width: 1200, height: 560 } },
    { name: "the context toolbar's swatch", anchor: toolbarColour, viewport: { width: 1440, height: 900 } },
  ])("opens beside $name and wholly in view, with the brand colours", async ({ anchor, viewport }) => {
    const { page, close } = await open(TEXT, viewport);
    const button: Locator = anchor(page);
    await button.scrollIntoViewIfNeeded();
    await button.click();
    const dialog = page.getByRole("dialog", { name: "Colour" });
    await dialog.waitFor();
    await expect.poll(() => dialog.evaluate((el) => getComputedStyle(el).visibility)).toBe("visible");
    const a = (await button.boundingBox())!;
    const d = (await dialog.boundingBox())!;
    // Inside the window.
    expect(d.x).toBeGreaterThanOrEqual(0);
    expect(d.y).toBeGreaterThanOrEqual(0);
    expect(d.x + d.width).toBeLessThanOrEqual(viewport.width);
    expect(d.y + d.height).toBeLessThanOrEqual(viewport.height);
    // Beside the anchor: touching its bottom or top edge, or level with it,
    // and overlapping it across.
    const gap = Math.min(Math.abs(d.y - (a.y + a.height)), Math.abs(d.y + d.height - a.y), Math.abs(d.y - a.y));
    expect(gap).toBeLessThanOrEqual(8);
    expect(d.x).toBeLessThan(a.x + a.width);
    expect(d.x + d.width).toBeGreaterThan(a.x);
    expect(await dialog.getByRole("button", { name: "Ink" }).count()).toBe(1);
    expect(await dialog.getByRole("button", { name: "Accent" }).count()).toBe(1);
    // The desktop's own colour dialog is never used.
    expect(await page.locator('input[type="color"]').count()).toBe(0);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await close();
  });

  it.each([
    { name: "a hex colour", color: "#445566", shown: "rgb(68, 85, 102)" },
    { name: "a brand token", color: "brand.accent", shown: "rgb(200, 50, 100)" },
  ])("the toolbar's swatch shows the selection's colour: $name", async ({ color, shown }) => {
    const { page, close } = await open({ type: "kit:Body", props: { text: "Hi", color } });
    const swatch = toolbarColour(page).locator(".swatch");
    await expect.poll(() => swatch.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(shown);
    await close();
  });

  it("the toolbar's swatch shows a colour as soon as it is picked there", async () => {
    const shape = { type: "kit:Shape", frame: { x: 0, y: 0, w: 200, h: 200 }, props: { kind: "ellipse", fill: "#777777" } };
    const { page, close } = await open(shape, undefined, { ...shape, props: { kind: "ellipse", fill: "brand.accent" } });
    const swatch = toolbarColour(page).locator(".swatch");
    await expect.poll(() => swatch.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(119, 119, 119)");
    await toolbarColour(page).click();
    await page.getByRole("dialog", { name: "Colour" }).getByRole("button", { name: "Accent" }).click();
    await waitForCalls(page, "EditScene");
    await expect.poll(() => swatch.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(200, 50, 100)");
    await close();
  });

  it("a brand swatch from the toolbar fills a shape; typed hex, the field and the hue strip, and recent colours give custom colours", async () => {
    const { page, close } = await open({ type: "kit:Shape", frame: { x: 0, y: 0, w: 200, h: 200 }, props: { shape: "rect", fill: "#777777" } });
    await toolbarColour(page).click();
    await page.getByRole("dialog", { name: "Colour" }).getByRole("button", { name: "Accent" }).click();

    // Typed: part of a colour cannot be used; Enter uses a whole one. A
    // custom colour opens the picker on the custom field.
    await sideColour(page).click();
    await page.getByRole("button", { name: "Brand colours only" }).waitFor();
    const hex = page.getByLabel("Hex");
    await hex.fill("12a");
    expect(await page.getByRole("button", { name: "Use this colour" }).isDisabled()).toBe(true);
    await hex.fill("12ABEF");
    await hex.press("Enter");
    await page.getByRole("button", { name: "Just here" }).click();

    // Picked: hue 120 at full saturation and brightness is pure green.
    await sideColour(page).click();
    await page.getByLabel("Hue").fill("120");
    const area = page.getByRole("slider", { name: "Saturation and brightness" });
    const box = (await area.boundingBox())!;
    // The top right corner, inside its rounding.
    await page.mouse.click(box.x + box.width - 4, box.y + 4);
    expect(await page.getByLabel("Hex").inputValue()).toMatch(/^0[0-9a-f]f[a-f0-9]0[0-9a-f]$/);
    await page.getByLabel("Hex").fill("00ff00");
    await page.getByRole("button", { name: "Use this colour" }).click();
    await page.getByRole("button", { name: "Just here" }).click();

    // Recent: both custom colours are offered again, newest first.
    await sideColour(page).click();
    const recent = page.getByRole("dialog", { name: "Colour" }).locator(".custom-colour .swatches .swatch");
    expect(await recent.evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))).toEqual(["#00ff00", "#12abef"]);
    await recent.nth(1).click();
    await page.getByRole("button", { name: "Just here" }).click();

    const fill = (v: string) => [{ op: "patch", id: "h1", patch: { props: { fill: v } } }];
    expect(await patches(page, 4)).toEqual([fill("brand.accent"), fill("#12abef"), fill("#00ff00"), fill("#12abef")]);
    expect(await calls(page, "SetBrandColor")).toHaveLength(0);
    await close();
  });

  it.each([
    { name: "a text", layer: TEXT, shown: ["Colour", "Add fill", "Font", "Size"], hidden: ["Image"] },
    { name: "a shape", layer: { type: "kit:Shape", props: { fill: "#777777" } }, shown: ["Colour"], hidden: ["Add fill", "Font", "Image"] },
    { name: "a blob", layer: { type: "kit:Blob", props: { fill: "#777777" } }, shown: ["Colour", "Image"], hidden: ["Add fill", "Font"] },
    { name: "a photo", layer: { type: "image", props: { src: "assets/red.png" } }, shown: ["Image"], hidden: ["Colour", "Add fill", "Font"] },
  ])("the design tab offers for $name only what it draws", async ({ layer, shown, hidden }) => {
    const { page, close } = await open(layer);
    const tab = page.locator(".design-tab");
    await tab.getByRole("heading", { name: "Subject" }).waitFor();
    const offered = async (label: string) => (await tab.getByRole("button", { name: label, exact: true }).count()) + (await tab.getByLabel(label, { exact: true }).count()) > 0;
    for (const label of shown) expect(await offered(label), label).toBe(true);
    for (const label of hidden) expect(await offered(label), label).toBe(false);
    // The toolbar offers a colour exactly where the tab does.
    expect(await toolbarColour(page).count()).toBe(shown.includes("Colour") ? 1 : 0);
    await close();
  });

  it("Add fill and Image write the props the poster draws", async () => {
    const { page, close } = await open({ type: "kit:Body", props: { text: "Hi" } });
    await page.getByRole("button", { name: "Add fill" }).click();
    expect(await patches(page, 1)).toEqual([[{ op: "patch", id: "h1", patch: { props: { bg: "brand.accent" } } }]]);
    await close();
    const blob = await open({ type: "kit:Blob", props: { fill: "#777777" } });
    await blob.page.getByLabel("Image", { exact: true }).selectOption({ label: "red.png" });
    expect(await patches(blob.page, 1)).toEqual([[{ op: "patch", id: "h1", patch: { props: { src: "assets/red.png" } } }]]);
    await blob.close();
  });
});
