// The design page with a real live page in its frame: the render page that
// the developer tool serves for a fixture design, on its own loopback origin.
import { existsSync } from "node:fs";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { emit, newPage, waitForCalls, withBrowser } from "../harness/browser";
import { DEV_TOOL, serveLiveDesign, TESTDATA } from "../harness/server";

const env = withBrowser();

describe.skipIf(!existsSync(DEV_TOOL))("the design page over a real live page", () => {
  let served: { live: string; stop(): void };
  beforeAll(async () => {
    served = await serveLiveDesign(join(TESTDATA, "frame/designs/d_01-frame"));
  });
  afterAll(() => served?.stop());

  it("types into a part in place and saves it escaped; the frame shows what was saved", async () => {
    const design = { id: "d_01-frame", name: "Frame", width: 1080, height: 1080, frames: 1, layers: [] };
    const saved = {
      canvas: { w: 1080, h: 1080, frames: 1 },
      layers: [{ id: "headline", name: "Headline", type: "kit:Headline", frame: { x: 100.25, y: 100, w: 880 }, props: { text: "Big sale today", size: 96 } }],
      parts: { price: { text: "a&lt;b&gt; &amp; c" } },
    };
    const { page, close } = await newPage(env.browser, {
      viewport: { width: 1440, height: 1000 },
      stub: {
        answers: {
          OpenProject: { result: { project: { id: "p1", name: "Frames" }, designs: [design], assets: [] } },
          AgentStatus: { result: { state: "ready" } },
          LiveURL: { result: served.live },
          Scene: { result: { scene: { ...saved, parts: {} } } },
          EditScene: { result: { before: "{}", scene: saved } },
        },
      },
    });
    await page.goto(env.servers.base + "/lumarel?p=p1");
    const el = await page.locator("iframe.poster-frame[data-shown]").elementHandle();
    const frame = (await el!.contentFrame())!;
    await frame.waitForFunction(() => (window as any).__lumarelReady === true, null, { timeout: 30_000 });
    // The page has the boxes once the frame reported them: a double click
    // on the price part (80, 600 on the poster) starts typing there.
    const slide = (await page.locator(".slide").boundingBox())!;
    const at = (x: number, y: number) => [slide.x + (x / 1080) * slide.width, slide.y + (y / 1080) * slide.height] as const;
    await expect
      .poll(async () => {
        await page.mouse.dblclick(...at(110, 625));
        return frame.locator('[data-typing="price"]').count();
      }, { timeout: 20_000 })
      .toBe(1);
    await page.keyboard.type("a<b> & c");
    await page.keyboard.press("Escape");
    const [edit] = await waitForCalls(page, "EditScene");
    expect(edit.args).toEqual(["p1", "d_01-frame", [{ op: "part", id: "price", patch: { text: "a&lt;b&gt; &amp; c" } }]]);
    await expect.poll(() => frame.locator('[data-layer="price"]').textContent(), { timeout: 20_000 }).toBe("a<b> & c");
    await close();
  });
  it("reloads through a hidden frame that the live page's ready swaps in, slide by slide", async () => {
    const design = { id: "d_01-frame", name: "Frame", width: 540, height: 1080, frames: 2, layers: [] };
    const { page, close } = await newPage(env.browser, {
      viewport: { width: 1440, height: 1000 },
      stub: {
        answers: {
          OpenProject: { result: { project: { id: "p1", name: "Frames" }, designs: [design], assets: [] } },
          LiveURL: { result: served.live },
        },
      },
    });
    await page.goto(env.servers.base + "/lumarel?p=p1");
    await expect.poll(() => page.locator("iframe.poster-frame[data-shown]").count(), { timeout: 30_000 }).toBe(2);
    await emit(page, "design:changed", { projectId: "p1", designId: "d_01-frame", own: false });
    await expect
      .poll(() => page.locator('iframe.poster-frame[data-version="1"][data-shown]').count(), { timeout: 30_000 })
      .toBe(2);
    expect(await page.locator("iframe.poster-frame").count()).toBe(2);
    await close();
  });
});
