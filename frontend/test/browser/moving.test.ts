// Moving things as a person meets it in chromium, against the stub bridge
// and a stand-in frame: snapping that catches at fit zoom, equal gaps while
// moving, the keyboard back on the canvas after typing in place, and
// several layer rows dragged at once.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { answer, calls, idle, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";
import { BOXES, canvasScene, openCanvas as openCanvasPage } from "./canvasPage";

const env = withBrowser();

const scene = (text = "Hi") => canvasScene({ text });

const openCanvas = (answers: Record<string, Answer | Answer[]> = {}) => openCanvasPage(env, answers);

// The zoom the poster is shown at, and the screen point of a poster point.
async function shown(page: Page) {
  const r = (await page.locator(".slide").first().boundingBox())!;
  return { z: r.width / 1080, at: (x: number, y: number) => ({ x: r.x + (x / 1080) * r.width, y: r.y + (y / 1440) * r.height }) };
}

const opsOf = async (page: Page, n = 1) => (await waitForCalls(page, "EditScene", n)).map((c) => c.args[2]);

describe("moving at fit zoom", () => {
  // At fit a feed poster is shown at about half size: 6 poster px would be
  // 3 screen px. The box's centre starts at 250; the slide's is 540.
  it.each([
    { name: "snaps a centre 10 poster px (5 screen px) from the centre line onto it", by: 280, x: 390 },
    { name: "leaves a centre 16 poster px (8 screen px) away where it was dropped", by: 274, x: 374 },
  ])("$name", async ({ by, x }) => {
    const { page, close } = await openCanvas();
    const { z, at } = await shown(page);
    expect(z).toBeLessThan(0.6);
    const from = at(250, 750);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + (by * z) / 2, from.y, { steps: 4 });
    await page.mouse.move(from.x + by * z, from.y, { steps: 4 });
    await page.mouse.up();
    const [[op]] = (await opsOf(page)) as { patch: { frame: { x: number; y: number } } }[][];
    expect(op.patch.frame.x).toBeCloseTo(x, 0);
    expect(op.patch.frame.y).toBe(600);
    await close();
  });

  it("shows the equal gaps above and below a box moved midway between two others", async () => {
    const { page, close } = await openCanvas();
    const { z, at } = await shown(page);
    const from = at(250, 750);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    // To x 500, y 470: 230 px below the headline and above the price.
    await page.mouse.move(from.x + 400 * z, from.y - 130 * z, { steps: 6 });
    await expect.poll(() => page.locator(".gap-mark").allTextContents()).toEqual(["230", "230"]);
    // Off the middle, no gaps are equal.
    await page.mouse.move(from.x + 400 * z, from.y - 60 * z, { steps: 3 });
    await expect.poll(() => page.locator(".gap-mark").count()).toBe(0);
    await page.mouse.up();
    await close();
  });
});

describe("resizing a turned layer", () => {
  it("grows it along its own sides from the handle drawn where its corner turned to, the opposite corner holding", async () => {
    // 400 x 200 about (300, 700), turned a quarter clockwise: its bottom
    // right corner is drawn at (200, 900), its top left at (400, 500).
    const turned = { x: 100, y: 600, w: 400, h: 200, rotate: 90 };
    const base = scene();
    const s = { ...base, layers: [base.layers[0], { ...base.layers[1], frame: turned }] };
    const { page, frame, close } = await openCanvas({ Scene: { result: { scene: s } } });
    await frame.evaluate((b) => (window as unknown as { __post(m: unknown): void }).__post({ type: "lumarel:rects", boxes: b }), [BOXES[0], { ...BOXES[1], ...turned }]);
    await expect.poll(() => page.locator('[data-box="box"]').getAttribute("style")).toContain("rotate(90deg)");
    const { z, at } = await shown(page);
    const body = at(300, 700);
    await page.mouse.click(body.x, body.y);
    await page.locator('.proxy-handle[data-handle="se"]').waitFor();
    // 50 down the page is 50 along the turned frame's width.
    const corner = at(200, 900);
    await page.mouse.move(corner.x, corner.y);
    await page.mouse.down();
    await page.mouse.move(corner.x, corner.y + 25 * z, { steps: 3 });
    await page.mouse.move(corner.x, corner.y + 50 * z, { steps: 3 });
    await page.mouse.up();
    const [[op]] = (await opsOf(page)) as { patch: { frame: Record<string, number> } }[][];
    const f = op.patch.frame;
    expect([f.w, f.h, f.rotate]).toEqual([450, 200, 90]);
    // The top left corner is still drawn at (400, 500).
    const a = (f.rotate * Math.PI) / 180;
    const [ox, oy] = [-f.w / 2, -f.h / 2];
    expect(f.x + f.w / 2 + ox * Math.cos(a) - oy * Math.sin(a)).toBeCloseTo(400, 0);
    expect(f.y + f.h / 2 + ox * Math.sin(a) + oy * Math.cos(a)).toBeCloseTo(500, 0);
    await close();
  });
});

describe("typing in place", () => {
  it("gives the keyboard back to the canvas when the frame ends typing: Ctrl+Z then undoes the text", async () => {
    const typed = scene("Hi there");
    const { page, frame, close } = await openCanvas({
      EditScene: [{ result: { before: JSON.stringify(scene()), scene: typed } }, { result: { before: JSON.stringify(typed), scene: scene() } }],
    });
    const h1 = (await shown(page)).at(500, 170);
    await page.mouse.dblclick(h1.x, h1.y);
    await frame.waitForFunction(() => (window as unknown as { __received: { type: string }[] }).__received.some((m) => m.type === "lumarel:type"));
    // The frame types in an editor of its own, as the render page does.
    await frame.evaluate(() => {
      const ed = document.createElement("textarea");
      document.body.appendChild(ed);
      ed.focus();
    });
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("IFRAME");
    await page.keyboard.type(" there");
    await frame.evaluate(() => (window as unknown as { __post(m: unknown): void }).__post({ type: "lumarel:text", id: "h1", text: "Hi there", done: true, changed: true }));
    const [save] = await opsOf(page);
    expect(save).toEqual([{ op: "patch", id: "h1", patch: { props: { text: "Hi there" } } }]);
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).not.toBe("IFRAME");

    await answer(page, "Scene", { result: { scene: typed } });
    await page.keyboard.press("Control+z");
    const [, undo] = await opsOf(page, 2);
    expect(undo).toEqual([{ op: "set", scene: scene() }]);
    await close();
  });
});

describe("layer rows", () => {
  const ROWS = {
    canvas: { w: 1080, h: 1440 },
    layers: ["A", "B", "C", "D"].map((n) => ({ id: n.toLowerCase(), name: `Row ${n}`, type: "kit:Body", props: { text: n } })),
  };

  it("drags every picked row at once, in the order they stand", async () => {
    const { page, close } = await openCanvas({ Scene: { result: { scene: ROWS } }, EditScene: { result: { before: "{}", scene: ROWS } } });
    const row = (n: string) => page.getByRole("treeitem", { name: new RegExp(`Row ${n}`) });
    await row("D").waitFor();
    await row("D").click();
    await row("B").click({ modifiers: ["Control"] });
    await expect.poll(() => page.locator(".layer-row.selected").count()).toBe(2);
    // Onto the top edge of the first row: before it.
    await row("D").dragTo(row("A"), { targetPosition: { x: 40, y: 3 } });
    const [call] = await waitForCalls(page, "EditScene");
    const [op] = call.args[2] as { op: string; scene: { layers: { id: string }[] } }[];
    expect(op.scene.layers.map((l) => l.id)).toEqual(["b", "d", "a", "c"]);
    await idle(page);
    expect(await calls(page, "EditScene")).toHaveLength(1);
    await close();
  });
});

describe("the camera", () => {
  it("eases to a chosen zoom over 160 ms, growing step by step, never jumping", async () => {
    const { page, close } = await openCanvas();
    const from = (await shown(page)).z;
    // Every transform the board takes, with when it took it.
    await page.evaluate(() => {
      const board = document.querySelector(".board")!;
      const w = window as unknown as { __steps: { t: number; scale: number; easing: boolean }[] };
      w.__steps = [];
      new MutationObserver(() => {
        const scale = Number(/scale\(([\d.e-]+)\)/.exec((board as HTMLElement).style.transform)?.[1]);
        w.__steps.push({ t: performance.now(), scale, easing: board.hasAttribute("data-easing") });
      }).observe(board, { attributes: true, attributeFilter: ["style", "data-easing"] });
    });
    await page.getByRole("button", { name: "Zoom" }).click();
    await page.getByRole("menuitem", { name: "100%" }).click();
    await page.locator(".board[data-easing]").waitFor({ state: "attached" });
    await page.locator(".board:not([data-easing])").waitFor();
    const steps = await page.evaluate(() => (window as unknown as { __steps: { t: number; scale: number; easing: boolean }[] }).__steps);
    const scales = steps.map((x) => x.scale);
    expect(scales.at(-1)).toBe(1);
    for (let i = 1; i < scales.length; i++) expect(scales[i]).toBeGreaterThanOrEqual(scales[i - 1]);
    expect(scales[0]).toBeGreaterThanOrEqual(from);
    const eased = steps.filter((x) => x.easing);
    expect(eased.length).toBeGreaterThan(0);
    // From the first eased step to the one that lands: the ease's length, or
    // more on a busy machine, never a jump.
    expect(steps.at(-1)!.t - eased[0].t).toBeGreaterThanOrEqual(140);
    await close();
  });
});

describe("a pinch handed over by the shell", () => {
  it("zooms the canvas by its scale around the fingers, the poster point under them staying put", async () => {
    const { page, close } = await openCanvas();
    const before = await shown(page);
    const fingers = before.at(250, 750);
    // As the shell hands it on: to the element under the fingers.
    await page.evaluate((d) => {
      document.elementFromPoint(d.x, d.y)!.dispatchEvent(new CustomEvent("lumarel:pinch", { bubbles: true, detail: { ...d, scale: 2 } }));
    }, fingers);
    await page.locator(".board:not([data-easing])").waitFor();
    await idle(page);
    const after = await shown(page);
    expect(after.z).toBeCloseTo(before.z * 2, 3);
    const still = after.at(250, 750);
    expect(still.x).toBeCloseTo(fingers.x, 0);
    expect(still.y).toBeCloseTo(fingers.y, 0);
    expect(await page.getByRole("button", { name: "Zoom" }).textContent()).toBe(`${Math.round(before.z * 200)}%`);
    await close();
  });
});
