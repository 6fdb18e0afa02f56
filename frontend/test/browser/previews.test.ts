// The page's side of the frame messages in chromium: previews to a frame of
// another origin go out at most once per display frame per design, the
// latest of a display frame replacing earlier ones, and every message goes
// to the live origin only.
import type { Browser, Frame, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { idle, launch, newPage } from "../harness/browser";
import { startModules, type Modules } from "../harness/modules";
import { startServers, type Servers } from "../harness/server";
import type { Modules as PageModules } from "./fixtures/modules";

let modules: Modules;
let servers: Servers;
let browser: Browser;
beforeAll(async () => {
  modules = await startModules();
  servers = await startServers();
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  await servers?.close();
  await modules?.close();
});

type M = { __modules: PageModules };

// Opens the module page with one frame per design, attached with the given
// origin (the live origin unless told otherwise).
async function withFrames(designs: { id: string; origin?: string }[]): Promise<{ page: Page; frames: Frame[]; close(): Promise<void> }> {
  const opened = await newPage(browser, { stub: false });
  const { page } = opened;
  await page.goto(modules.base + "/test/browser/fixtures/index.html?f=modules");
  await page.waitForFunction(() => document.title === "ready");
  const frames: Frame[] = [];
  for (const [i, d] of designs.entries()) {
    const src = servers.liveURL("k", `manual-${d.id}`);
    await page.evaluate(
      ([src, id, origin, n]) =>
        new Promise<void>((ok) => {
          const el = document.createElement("iframe");
          el.id = `f${n}`;
          el.onload = () => ok();
          el.src = src;
          document.body.appendChild(el);
          (window as unknown as M).__modules.frames.attachFrame({ el, designId: id, slide: 0, version: 0, origin: origin || new URL(src).origin });
        }),
      [src, d.id, d.origin ?? "", i] as const,
    );
    const el = await page.locator(`#f${i}`).elementHandle();
    frames.push((await el!.contentFrame())!);
  }
  return { page, frames, close: opened.close };
}

const received = (f: Frame) => f.evaluate(() => (window as unknown as { __received: unknown[] }).__received);

describe("messages to poster frames", () => {
  it("sends the first preview of a display frame at once and the last of the rest after it", async () => {
    const { page, frames, close } = await withFrames([{ id: "a" }, { id: "b" }]);
    await page.evaluate(() => {
      const { sendPreview } = (window as unknown as M).__modules.frames;
      for (let x = 1; x <= 10; x++) sendPreview("a", [{ id: "t", frame: { x } }]);
      sendPreview("b", [{ id: "t", frame: { x: 99 } }]);
    });
    await idle(page);
    await idle(page);
    expect(await received(frames[0])).toEqual([
      { type: "lumarel:preview", edits: [{ id: "t", frame: { x: 1 } }] },
      { type: "lumarel:preview", edits: [{ id: "t", frame: { x: 10 } }] },
    ]);
    expect(await received(frames[1])).toEqual([{ type: "lumarel:preview", edits: [{ id: "t", frame: { x: 99 } }] }]);
    await close();
  });

  it("drops a waiting preview when the design's new scene goes out", async () => {
    const { page, frames, close } = await withFrames([{ id: "a" }]);
    await page.evaluate(() => {
      const { sendPreview, sendScene } = (window as unknown as M).__modules.frames;
      sendPreview("a", [{ id: "t", frame: { x: 1 } }]);
      sendPreview("a", [{ id: "t", frame: { x: 2 } }]);
      sendScene("a", { layers: [{ id: "t" }] });
    });
    await idle(page);
    await idle(page);
    expect(await received(frames[0])).toEqual([
      { type: "lumarel:preview", edits: [{ id: "t", frame: { x: 1 } }] },
      { type: "lumarel:scene", scene: { layers: [{ id: "t" }] } },
    ]);
    await close();
  });

  it("posts to the live origin only", async () => {
    const { page, frames, close } = await withFrames([{ id: "a" }, { id: "b", origin: "http://127.0.0.1:9" }]);
    await page.evaluate(() => {
      const { sendScene, sendPreview } = (window as unknown as M).__modules.frames;
      sendScene("a", { layers: [] });
      sendScene("b", { layers: [] });
      sendPreview("b", []);
    });
    await idle(page);
    await frames[0].waitForFunction(() => (window as unknown as { __received: unknown[] }).__received.length === 1);
    expect(await received(frames[1])).toEqual([]);
    await close();
  });
});
