import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { RESIZE_SETTLE_MS } from "../../src/shell/TitleBar";
import { calls, idle, newPage, waitForCalls, withBrowser } from "../harness/browser";

const env = withBrowser();

async function open(opts: Parameters<typeof newPage>[1] = {}) {
  const opened = await newPage(env.browser, opts);
  await opened.page.goto(env.servers.base + "/settings");
  await opened.page.locator(".titlebar").waitFor();
  return opened;
}

const runtime = async (page: Page) =>
  (await calls(page)).filter((c) => c.op.startsWith("runtime:") && c.op !== "runtime:isMaximised" && c.op !== "runtime:setBackground").map((c) => c.op);

describe("title bar", () => {
  it("is 44 pixels high across the top with its three columns", async () => {
    const { page, close } = await open();
    const bar = await page.locator(".titlebar").boundingBox();
    expect(bar).toEqual({ x: 0, y: 0, width: 1280, height: 44 });
    expect(await page.locator(".titlebar > div").count()).toBe(3);
    await close();
  });

  it.each([
    ["Minimise", "runtime:minimise"],
    ["Maximise", "runtime:toggleMaximise"],
    ["Close", "runtime:quit"],
  ])("%s asks the window for %s", async (name, op) => {
    const { page, close } = await open();
    await page.getByRole("button", { name, exact: true }).click();
    await waitForCalls(page, op);
    expect(await runtime(page)).toEqual([op]);
    await close();
  });

  it("shows Restore for a maximised window, read again after a resize", async () => {
    const { page, close } = await open({ stub: { maximised: true } });
    await page.getByRole("button", { name: "Restore" }).waitFor();
    const reads = (await calls(page, "runtime:isMaximised")).length;
    await page.evaluate(() => {
      window.__stub.maximised = false;
      const w = window as unknown as { __resized: number };
      w.__resized = 0;
      addEventListener("resize", () => w.__resized++);
    });
    // The page's clock stands still through the burst, so a loaded
    // machine's gaps between the resizes cannot count as settling.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    const widths = [1200, 1180, 1160];
    for (const [i, width] of widths.entries()) {
      await page.setViewportSize({ width, height: 800 });
      await page.waitForFunction((n) => (window as unknown as { __resized: number }).__resized >= n, i + 1);
    }
    await page.clock.runFor(RESIZE_SETTLE_MS + 1);
    await page.getByRole("button", { name: "Maximise" }).waitFor();
    // The burst of resizes is read once, after it settles.
    expect((await calls(page, "runtime:isMaximised")).length).toBe(reads + 1);
    await close();
  });

  it("toggles maximise on a double click of its own background only", async () => {
    const { page, close } = await open();
    await page.mouse.dblclick(640, 20);
    await waitForCalls(page, "runtime:toggleMaximise");
    await page.getByRole("button", { name: "Minimise" }).dblclick();
    await page.locator(".logo").dblclick();
    await idle(page);
    expect(await runtime(page)).toEqual(["runtime:toggleMaximise", "runtime:minimise", "runtime:minimise"]);
    await close();
  });

  it("moves the window when dragged by its background, not by a control", async () => {
    const { page, close } = await open();
    const minimise = (await page.getByRole("button", { name: "Minimise" }).boundingBox())!;
    await page.mouse.move(minimise.x + 5, minimise.y + 5);
    await page.mouse.down();
    await page.mouse.move(minimise.x - 200, minimise.y + 200, { steps: 4 });
    await page.mouse.up();
    await page.mouse.move(640, 20);
    await page.mouse.down();
    await page.mouse.move(642, 20);
    await page.mouse.move(700, 60, { steps: 4 });
    await page.mouse.up();
    await waitForCalls(page, "runtime:startDrag");
    expect(await runtime(page)).toEqual(["runtime:startDrag"]);
    await close();
  });

  it("toggles full screen with F11", async () => {
    const { page, close } = await open();
    await page.keyboard.press("F11");
    await waitForCalls(page, "runtime:fullscreen");
    await close();
  });

  it("has no window buttons outside the desktop window", async () => {
    const { page, close } = await open({ stub: false });
    await idle(page);
    expect(await page.locator(".window-button").count()).toBe(0);
    await close();
  });
});

describe("zoom guard", () => {
  it("cancels wheel zooming with Control held and leaves plain scrolling alone", async () => {
    const { page, close } = await open();
    await page.evaluate(() => {
      const seen: boolean[] = [];
      (window as unknown as { __wheels: boolean[] }).__wheels = seen;
      document.addEventListener("wheel", (e) => seen.push(e.defaultPrevented));
    });
    await page.mouse.move(640, 400);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await page.mouse.wheel(0, 100);
    await expect.poll(() => page.evaluate(() => (window as unknown as { __wheels: boolean[] }).__wheels)).toEqual([true, false]);
    await close();
  });
});
