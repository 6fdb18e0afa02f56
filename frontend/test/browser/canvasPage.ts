// The canvas page both canvas test files open: a stub bridge answering the
// scene operations of one design, and a stand-in frame on a second origin
// that reports the boxes the page edits through its proxy layer.
import type { Frame } from "playwright-core";

import { newPage, waitForCalls, type Opened, type withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";

export const PROJECT = { id: "p1", name: "Spring sale", path: "/x", format: "feed", width: 1080, height: 1440, designs: 1, updatedAt: "", openedAt: "" };
export const DESIGN = { id: "d1", name: "Launch", width: 1080, height: 1440, frames: 1, layers: [] };

export const canvasScene = ({ text = "Hi", boxX = 100 } = {}) => ({
  canvas: { w: 1080, h: 1440, frames: 1 },
  layers: [
    { id: "h1", type: "kit:Headline", frame: { x: 100, y: 100, w: 800 }, props: { text, size: 96 } },
    { id: "box", type: "kit:Shape", name: "Box", frame: { x: boxX, y: 600, w: 300, h: 300 }, props: { kind: "rect" } },
  ],
});

export const BOXES = [
  { id: "h1", kind: "layer", x: 100, y: 100, w: 800, h: 140, text: true },
  { id: "box", kind: "layer", x: 100, y: 600, w: 300, h: 300 },
  { id: "price", kind: "part", x: 600, y: 1000, w: 300, h: 100, role: "text", text: true },
];

let keys = 0;

// Opens the design on a 1440x900 page and waits until the frame's boxes are
// drawn, the board has settled and the scene has been read.
export async function openCanvas(
  env: ReturnType<typeof withBrowser>,
  answers: Record<string, Answer | Answer[]> = {},
  storage?: Record<string, string>,
): Promise<Opened & { frame: Frame }> {
  const opened = await newPage(env.browser, {
    storage,
    viewport: { width: 1440, height: 900 },
    stub: {
      answers: {
        OpenProject: { result: { project: PROJECT, designs: [DESIGN], assets: [] } },
        AgentStatus: { result: { state: "ready" } },
        LiveURL: { result: env.servers.liveURL(`c${++keys}`, "manual-d1") },
        Designs: { result: [DESIGN] },
        Scene: { result: { scene: canvasScene() } },
        EditScene: { result: { before: JSON.stringify(canvasScene()), scene: canvasScene() } },
        ...answers,
      },
    },
  });
  const { page } = opened;
  await page.goto(env.servers.base + "/lumarel?p=p1");
  await page.locator("iframe.poster-frame[data-shown]").waitFor();
  const el = await page.locator("iframe.poster-frame").first().elementHandle();
  const frame = (await el!.contentFrame())!;
  await frame.waitForFunction(() => (window as unknown as { __received?: unknown[] }).__received !== undefined);
  await frame.evaluate((b) => {
    const w = window as unknown as { __post(m: unknown): void };
    w.__post({ type: "lumarel:ready", layers: [] });
    w.__post({ type: "lumarel:rects", boxes: b });
  }, BOXES);
  await page.locator('[data-box="box"]').waitFor({ state: "attached" });
  await page.locator(".board:not([data-easing])").waitFor();
  await waitForCalls(page, "Scene");
  return { ...opened, frame };
}
