// The live page inside a frame of another page, in Debian's chromium: the
// frame reports its parts and boxes and follows scene, preview and typing
// messages. The live page is served by the developer tool's render harness.
import { existsSync } from "node:fs";
import { join } from "node:path";

import type { Frame, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { deliver, dev, drain, liveFrame, openLive, parentPage, repo, type LiveSession } from "./harness";

describe.skipIf(!existsSync(dev))("live page in a frame", () => {
  let live: LiveSession;
  let page: Page;
  let frame: Frame;

  beforeAll(async () => {
    live = await openLive(join(repo, "testdata/render-page/frame/designs/d_01-live"));
    page = await parentPage(live);
    frame = await liveFrame(page, live);
  }, 60000);

  afterAll(async () => {
    await live?.close();
  });

  const waitFor = async (type: string, after = 0) => {
    const h = await page.waitForFunction(
      ([t, n]) => (window as any).got.slice(n).find((m: any) => m.type === t),
      [type, after] as const,
      { timeout: 20000 },
    );
    return h.jsonValue();
  };
  const count = () => page.evaluate(() => (window as any).got.length as number);

  it("reports ready with the poster's parts, then the boxes", async () => {
    const ready: any = await waitFor("lumarel:ready");
    const ids = ready.layers.map((n: any) => n.id);
    expect(ids).toContain("title");
    const title = ready.layers.find((n: any) => n.id === "title");
    expect(title.name).toBe("Title");
    expect(title.x).toBe(80);
    expect(title.y).toBe(80);
    // The unnamed box holding "Fine print" is numbered in document order.
    expect(ids.some((id: string) => /^part-\d+$/.test(id))).toBe(true);

    const rects: any = await waitFor("lumarel:rects");
    const note = rects.boxes.find((b: any) => b.id === "note");
    expect(note).toMatchObject({ kind: "layer", name: "Note", x: 100, y: 700, w: 600, h: 100, text: true });
    expect(rects.boxes.some((b: any) => b.id === "poster")).toBe(false);
    const part = rects.boxes.find((b: any) => b.kind === "part" && b.role === "text" && b.id.startsWith("part-"));
    expect(part).toBeTruthy();
    for (const b of rects.boxes) for (const k of ["x", "y", "w", "h"]) expect(Number.isFinite(b[k])).toBe(true);
  });

  it("follows previews and scenes", async () => {
    let n = await count();
    await page.evaluate(() => (window as any).send({ type: "lumarel:preview", edits: [{ id: "note", frame: { x: 300 } }] }));
    let rects: any = await waitFor("lumarel:rects", n);
    expect(rects.boxes.find((b: any) => b.id === "note").x).toBe(300);

    n = await count();
    await page.evaluate(() => (window as any).send({ type: "lumarel:preview", edits: [] }));
    rects = await waitFor("lumarel:rects", n);
    expect(rects.boxes.find((b: any) => b.id === "note").x).toBe(100);

    n = await count();
    await page.evaluate(() =>
      (window as any).send({
        type: "lumarel:scene",
        scene: {
          canvas: { w: 1080, h: 1080 },
          layers: [{ id: "note2", name: "Second", type: "code:layers/Note.tsx", frame: { x: 10, y: 20, w: 300, h: 50 }, props: { text: "Hi" } }],
        },
      }),
    );
    rects = await waitFor("lumarel:rects", n);
    expect(rects.boxes.map((b: any) => b.id)).toContain("note2");
    expect(rects.boxes.map((b: any) => b.id)).not.toContain("note");
    // The poster's own code layer was kept: its title part is still there.
    expect(rects.boxes.map((b: any) => b.id)).toContain("title");

    // Malformed messages are ignored.
    n = await count();
    await deliver(page, frame, [{ type: "lumarel:scene", scene: { layers: "no" } }]);
    await drain(page, frame);
    expect(await count()).toBe(n);
  });

  it("types in place and reports the text", async () => {
    const n = await count();
    await page.evaluate(() => (window as any).send({ type: "lumarel:type", id: "note2" }));
    const frame = page.frameLocator("#f");
    await frame.locator('[data-typing="note2"]').waitFor();
    await page.keyboard.type("Bye");
    await page.keyboard.press("Escape");
    const msg: any = await waitFor("lumarel:text", n);
    expect(msg).toEqual({ type: "lumarel:text", id: "note2", text: "Bye", done: true, changed: true });
  });
});
