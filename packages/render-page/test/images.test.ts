// A picture drawn by an SVG image (a phone's screen) is on the poster when
// the page says it is ready, however late its file arrives: in a page that
// loads with its design, and in a tab prepared ahead and handed the design
// after its own load.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dev, openLive, repo, type LiveSession } from "./harness";

// The one pixel of a 1x1 screenshot, read by ImageMagick.
function pixel(png: Buffer): number[] {
  return Array.from(execFileSync("convert", ["png:-", "-depth", "8", "rgb:-"], { input: png }));
}

describe.skipIf(!existsSync(dev))("pictures in SVG", () => {
  let session: LiveSession;

  beforeAll(async () => {
    session = await openLive(join(repo, "testdata/render-page/images/designs/d_01-phone"));
  }, 60000);

  afterAll(() => session?.close());

  // Every request for the photo is held a while, as a busy machine might.
  async function slowPhoto(page: Page): Promise<void> {
    await page.route("**/screen.jpg*", async (route) => {
      await new Promise((r) => setTimeout(r, 1500));
      await route.continue();
    });
  }

  async function ready(page: Page): Promise<void> {
    await page.waitForFunction(() => (window as any).__lumarelReady === true || !!(window as any).__lumarelError, null, { polling: 25, timeout: 60000 });
    expect(await page.evaluate(() => (window as any).__lumarelError ?? null)).toBeNull();
  }

  // The middle of the screen shows the photo's gradient, not the flat
  // screen colour #6d4aff.
  async function screenShowsPhoto(page: Page): Promise<void> {
    const [r, g, b] = pixel(await page.screenshot({ clip: { x: 300, y: 460, width: 1, height: 1 } }));
    expect(Math.abs(r - 0x6d) + Math.abs(g - 0x4a) + Math.abs(b - 0xff), `${r},${g},${b}`).toBeGreaterThan(60);
  }

  it.each([
    { how: "a page that loads with its design", prepared: false },
    { how: "a tab prepared ahead", prepared: true },
  ])("$how draws a late screen photo before ready", async ({ prepared }) => {
    const page = await session.browser.newPage({ viewport: { width: 600, height: 900 } });
    await slowPhoto(page);
    if (prepared) {
      const html = await (await fetch(session.live)).text();
      const inject = /<script>([\s\S]*?)<\/script>/.exec(html)![1];
      await page.addInitScript(() => {
        (window as any).__lumarelPrepare = true;
      });
      await page.goto(session.live.replace(/live$/, "render/index.html"));
      await page.waitForFunction(() => (window as any).__lumarelPrepared === true, null, { polling: 25, timeout: 60000 });
      await page.evaluate(`${inject};window.__lumarelDraw()`);
    } else {
      await page.goto(session.live);
    }
    await ready(page);
    await screenShowsPhoto(page);
    await page.close();
  });
});
