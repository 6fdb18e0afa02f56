// The frame side of the design page's messages against the real render
// page: a live page served by the developer tool, in a frame of a plain
// page of another origin, in Debian's chromium.
import { existsSync } from "node:fs";
import { join } from "node:path";

import type { Frame, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { deliver, dev, drain, heard, heardAll, liveFrame, openLive, parentPage, repo, type LiveSession } from "./harness";

type Msg = { type: string; [k: string]: any };

describe.skipIf(!existsSync(dev))("frame messages of the live page", () => {
  let live: LiveSession;
  let page: Page;
  let frame: Frame;

  beforeAll(async () => {
    live = await openLive(join(repo, "testdata/frontend/frame/designs/d_01-frame"));
    page = await parentPage(live, `<button id="out">elsewhere</button>`);
    await page.waitForFunction(() => (window as any).got.some((m: Msg) => m.type === "lumarel:rects"), null, { timeout: 30_000 });
    frame = await liveFrame(page, live);
  }, 60_000);

  afterAll(async () => {
    await live?.close();
  });

  const got = (): Promise<Msg[]> => page.evaluate(() => (window as any).got);
  const after = async (type: string, n: number): Promise<Msg> => {
    const h = await page.waitForFunction(([t, k]) => (window as any).got.slice(k).find((m: Msg) => m.type === t), [type, n] as const, { timeout: 20_000 });
    return (await h.jsonValue()) as Msg;
  };
  const boxOf = (m: Msg, id: string) => m.boxes.find((b: any) => b.id === id);

  it("posts ready, then boxes rounded to 0.1 without the poster's own code layer", async () => {
    const all = await got();
    expect(all[0].type).toBe("lumarel:ready");
    expect(all[1].type).toBe("lumarel:rects");
    const ids = all[0].layers.map((n: any) => n.id);
    expect(ids).toEqual(["price", "part-1", "fine"]);
    const fine = all[0].layers.find((n: any) => n.id === "fine");
    // The unnamed text is numbered past the id that an element carries.
    expect(fine.children.map((n: any) => n.id)).toEqual(["part-2"]);

    const rects = all[1];
    expect(rects.boxes.map((b: any) => b.id)).not.toContain("poster");
    expect(boxOf(rects, "headline")).toMatchObject({ kind: "layer", name: "Headline", text: true });
    expect(boxOf(rects, "price")).toMatchObject({ kind: "part", name: "Price", x: 80.3, y: 600, text: true, role: "text" });
    expect(boxOf(rects, "fine")).toMatchObject({ kind: "part", role: "group", w: 300, h: 100 });
    expect(boxOf(rects, "part-2")).toMatchObject({ kind: "part", parent: "fine", role: "text", text: true });
    for (const b of rects.boxes) {
      for (const k of ["x", "y", "w", "h"]) {
        expect(Number.isFinite(b[k])).toBe(true);
        expect(Math.round(b[k] * 10) / 10).toBe(b[k]);
      }
    }
    expect(boxOf(rects, "headline").x).toBe(100.3);
  });

  it("posts the boxes in drawing order: the code's parts within the poster's layer, beneath the layer drawn after it", async () => {
    const rects = (await got()).find((m) => m.type === "lumarel:rects")!;
    expect(rects.boxes.map((b: any) => b.id)).toEqual(["price", "part-1", "fine", "part-2", "headline"]);
  });

  it("posts the boxes again after a layout change, once per display frame", async () => {
    let n = (await got()).length;
    await frame.evaluate(() => {
      (window as any).__grow();
      (window as any).__grow();
    });
    const grown = await after("lumarel:rects", n);
    expect(boxOf(grown, "fine").w).toBe(500);

    // Five previews, posted at once. Each arrives as a task of its own, so a
    // loaded machine may paint between them: the frame numbers them by the
    // display frame they arrived in, and at most one post is due per frame.
    await frame.evaluate(() => {
      const w = window as any;
      w.__frameNo = 0;
      w.__arrived = [];
      const count = () => {
        w.__frameNo++;
        requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
      addEventListener("message", (ev) => {
        if (ev.data?.type === "lumarel:preview") w.__arrived.push(w.__frameNo);
      });
    });
    n = (await got()).length;
    await deliver(
      page,
      frame,
      [200, 300, 400, 500, 600].map((x) => ({ type: "lumarel:preview", edits: [{ id: "headline", frame: { x } }] })),
    );
    await drain(page, frame);
    const arrived: number[] = await frame.evaluate(() => (window as any).__arrived);
    const posted = (await got()).slice(n).filter((m) => m.type === "lumarel:rects");
    expect(posted.length).toBeGreaterThanOrEqual(1);
    expect(posted.length).toBeLessThanOrEqual(new Set(arrived).size);
    expect(boxOf(posted.at(-1)!, "headline").x).toBe(600);

    // An empty preview drops every preview.
    n = (await got()).length;
    await page.evaluate(() => (window as any).send({ type: "lumarel:preview", edits: [] }));
    expect(boxOf(await after("lumarel:rects", n), "headline").x).toBe(100.3);
  });

  it("ignores a message from another window, and a malformed one", async () => {
    const n = (await got()).length;
    const h = await heard(frame);
    await page.evaluate(() => {
      const g = document.createElement("iframe");
      g.srcdoc = `<script>
        parent.frames[0].postMessage({ type: "lumarel:preview", edits: [{ id: "headline", frame: { x: 700 } }] }, "*");
        parent.frames[0].postMessage({ type: "lumarel:type", id: "headline" }, "*");
        parent.done = true;
      </script>`;
      document.body.appendChild(g);
    });
    await page.waitForFunction(() => (window as any).done === true);
    await deliver(page, frame, [
      { type: "lumarel:preview", edits: [{ frame: { x: 700 } }] },
      { type: "lumarel:scene", scene: { layers: "none" } },
      { type: "lumarel:type", id: 3 },
    ]);
    // The other window's two as well.
    await heardAll(frame, h + 5);
    await drain(page, frame);
    expect((await got()).slice(n)).toEqual([]);
    expect(await frame.locator("[data-typing]").count()).toBe(0);
  });

  it("types in place: Ctrl+E accents the selected words, Ctrl+Enter ends", async () => {
    const n = (await got()).length;
    await page.evaluate(() => (window as any).send({ type: "lumarel:type", id: "headline" }));
    const editor = frame.locator('[data-typing="headline"]');
    await editor.waitFor();
    expect(await editor.textContent()).toBe("Big sale today");
    // Everything is selected at first; the text underneath is hidden.
    expect(await frame.evaluate(() => getSelection()!.toString())).toBe("Big sale today");
    expect(await frame.locator('[data-layer="headline"] [style*="visibility: hidden"], [data-layer="headline"][style*="visibility: hidden"]').count()).toBe(1);
    await frame.evaluate(() => {
      const t = document.querySelector("[data-typing]")!.firstChild!;
      const r = document.createRange();
      r.setStart(t, 5);
      r.setEnd(t, 6);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
    });
    await page.keyboard.press("Control+e");
    // The person sees the words, the accented one in colour; the marks
    // are the stored text's.
    expect(await editor.textContent()).toBe("Big sale today");
    expect(await editor.locator("[data-accent]").textContent()).toBe("sale");
    expect(await frame.evaluate(() => getSelection()!.toString())).toBe("sale");
    // Ctrl+E again takes the accent off, and once more puts it back.
    await page.keyboard.press("Control+e");
    expect(await editor.locator("[data-accent]").count()).toBe(0);
    await page.keyboard.press("Control+e");
    await page.keyboard.press("Control+Enter");
    expect(await after("lumarel:text", n)).toEqual({ type: "lumarel:text", id: "headline", text: "Big *sale* today", done: true, changed: true });
    expect(await frame.locator("[data-typing]").count()).toBe(0);
    expect(await frame.locator('[style*="visibility: hidden"]').count()).toBe(0);
  });

  it("types in place into a part: Escape ends, and leaving ends too", async () => {
    let n = (await got()).length;
    await page.evaluate(() => (window as any).send({ type: "lumarel:type", id: "price" }));
    await frame.locator('[data-typing="price"]').waitFor();
    await page.keyboard.type("a<b> & c");
    await page.keyboard.press("Escape");
    expect(await after("lumarel:text", n)).toEqual({ type: "lumarel:text", id: "price", text: "a<b> & c", done: true, changed: true });

    n = (await got()).length;
    await page.evaluate(() => (window as any).send({ type: "lumarel:type", id: "part-1" }));
    await frame.locator('[data-typing="part-1"]').waitFor();
    await page.click("#out");
    expect(await after("lumarel:text", n)).toEqual({ type: "lumarel:text", id: "part-1", text: "Named like a number", done: true, changed: false });
  });

  it("follows a new scene, keeping the poster's own code", async () => {
    const n = (await got()).length;
    await page.evaluate(() =>
      (window as any).send({
        type: "lumarel:scene",
        scene: { canvas: { w: 1080, h: 1080 }, layers: [{ id: "sub", name: "Sub", type: "kit:Sub", frame: { x: 100, y: 300, w: 600 }, props: { text: "Hello" } }], parts: { price: { text: "9 &lt;€&gt;" } } },
      }),
    );
    const rects = await after("lumarel:rects", n);
    const ids = rects.boxes.map((b: any) => b.id);
    expect(ids).toContain("sub");
    expect(ids).not.toContain("headline");
    expect(ids).toContain("price");
    expect(await frame.locator('[data-layer="price"]').textContent()).toBe("9 <€>");
  });

  it("types into accented words as words: the marks never show, and they are kept on save", async () => {
    let n = (await got()).length;
    await page.evaluate(() =>
      (window as any).send({
        type: "lumarel:scene",
        scene: { canvas: { w: 1080, h: 1080 }, layers: [{ id: "head", type: "kit:Headline", frame: { x: 100, y: 300, w: 800 }, props: { text: "Summer *sale*", size: 96 } }] },
      }),
    );
    await after("lumarel:rects", n);
    const drawn = await frame.locator('[data-layer="head"] [data-accent]').evaluate((e) => getComputedStyle(e).color);

    n = (await got()).length;
    await page.evaluate(() => (window as any).send({ type: "lumarel:type", id: "head" }));
    const editor = frame.locator('[data-typing="head"]');
    await editor.waitFor();
    expect(await editor.textContent()).toBe("Summer sale");
    const accent = editor.locator("[data-accent]");
    expect(await accent.textContent()).toBe("sale");
    expect(await accent.evaluate((e) => getComputedStyle(e).color)).toBe(drawn);
    expect(drawn).not.toBe(await editor.evaluate((e) => getComputedStyle(e).color));

    // Left as it was, it is not a change.
    await page.keyboard.press("Escape");
    expect(await after("lumarel:text", n)).toEqual({ type: "lumarel:text", id: "head", text: "Summer *sale*", done: true, changed: false });

    n = (await got()).length;
    await page.evaluate(() => (window as any).send({ type: "lumarel:type", id: "head" }));
    await editor.waitFor();
    await page.keyboard.press("Home");
    await page.keyboard.type("Hot ");
    await page.keyboard.press("Escape");
    expect(await after("lumarel:text", n)).toEqual({ type: "lumarel:text", id: "head", text: "Hot Summer *sale*", done: true, changed: true });
  });
});
