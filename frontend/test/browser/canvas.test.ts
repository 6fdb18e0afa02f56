// Editing on the canvas in chromium: the stub bridge answers the scene
// operations, and a stand-in frame on a second origin reports the boxes the
// page edits through its proxy layer.
import type { Frame, Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { answer, calls, emit, idle, settle, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";
import { canvasScene, openCanvas as openCanvasPage } from "./canvasPage";

const env = withBrowser();

const scene = (boxX = 100) => canvasScene({ boxX });
const edited = (boxX: number) => ({ result: { before: JSON.stringify(scene(boxX - 1)), scene: scene(boxX) } });

const openCanvas = (answers: Record<string, Answer | Answer[]> = {}, storage?: Record<string, string>) =>
  openCanvasPage(env, answers, storage);

async function zoomTo(page: Page, label: string) {
  await page.getByRole("button", { name: "Zoom" }).click();
  await page.getByRole("menuitem", { name: label }).click();
  await expect.poll(() => page.getByRole("button", { name: "Zoom" }).textContent()).toBe(label);
  // The camera eases to the new zoom.
  await page.locator(".board:not([data-easing])").waitFor();
  await idle(page);
}

// The screen point of a poster point.
async function at(page: Page, x: number, y: number) {
  const r = (await page.locator(".slide").first().boundingBox())!;
  return { x: r.x + (x / 1080) * r.width, y: r.y + (y / 1440) * r.height };
}

async function drag(page: Page, from: { x: number; y: number }, dx: number, dy: number, mods: ("Alt" | "Control" | "Shift")[] = []) {
  for (const m of mods) await page.keyboard.down(m);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx / 2, from.y + dy / 2, { steps: 4 });
  await page.mouse.move(from.x + dx, from.y + dy, { steps: 4 });
  await page.mouse.up();
  for (const m of mods) await page.keyboard.up(m);
}

const opsOf = async (page: Page, n = 1) => (await waitForCalls(page, "EditScene", n)).map((c) => c.args[2]);
const received = (f: Frame) => f.evaluate(() => (window as unknown as { __received: { type: string }[] }).__received);

describe("dragging on the canvas", () => {
  it("moves a layer by the screen distance over the zoom, previewing on the way and writing once", async () => {
    const { page, frame, close } = await openCanvas();
    await zoomTo(page, "50%");
    await drag(page, await at(page, 250, 750), 100, 0);
    const [ops] = await opsOf(page);
    expect(ops).toEqual([{ op: "patch", id: "box", patch: { frame: { x: 300, y: 600, w: 300, h: 300 } } }]);
    await idle(page);
    expect(await calls(page, "EditScene")).toHaveLength(1);
    const previews = (await received(frame)).filter((m) => m.type === "lumarel:preview");
    expect(previews.length).toBeGreaterThan(0);
    expect(previews[0]).toMatchObject({ edits: [{ id: "box", frame: { y: 600 } }] });
    await close();
  });

  it.each([
    { name: "snaps the centre to the slide's centre line", mods: [] as ("Control" | "Alt")[], x: 390 },
    { name: "does not snap while Ctrl is held", mods: ["Control" as const], x: 386 },
  ])("$name", async ({ mods, x }) => {
    const { page, close } = await openCanvas();
    await zoomTo(page, "50%");
    // 286 poster px puts the box's centre 4 px short of 540.
    await drag(page, await at(page, 250, 750), 143, 0, mods);
    const [ops] = await opsOf(page);
    expect(ops).toEqual([{ op: "patch", id: "box", patch: { frame: { x, y: 600, w: 300, h: 300 } } }]);
    await close();
  });

  it.each([
    // The bottom right corner 100 poster px out with Shift: the square stays square.
    { name: "resizes by a corner, Shift keeping the ratio", from: [400, 900], by: [50, 0], frame: { x: 100, y: 600, w: 400, h: 400 } },
    // The turn handle above the top, dragged level with the centre: a quarter turn.
    { name: "turns by the handle above, Shift in 15-degree steps", from: [250, 552], by: [100, 99], frame: { x: 100, y: 600, w: 300, h: 300, rotate: 90 } },
  ])("$name", async ({ from, by, frame }) => {
    const { page, close } = await openCanvas();
    await zoomTo(page, "50%");
    const box = await at(page, 250, 750);
    await page.mouse.click(box.x, box.y);
    await page.locator(".proxy-handle").first().waitFor();
    await drag(page, await at(page, from[0], from[1]), by[0], by[1], ["Shift"]);
    const [ops] = await opsOf(page);
    expect(ops).toEqual([{ op: "patch", id: "box", patch: { frame } }]);
    await close();
  });

  it("copies with Alt: an add of <id>-copy right after the source, the source left in place", async () => {
    const { page, close } = await openCanvas();
    await zoomTo(page, "50%");
    await drag(page, await at(page, 250, 750), 100, 0, ["Alt"]);
    const [ops] = await opsOf(page);
    expect(ops).toEqual([
      { op: "add", index: 2, layer: { id: "box-copy", type: "kit:Shape", name: "Box copy", frame: { x: 300, y: 600, w: 300, h: 300 }, props: { kind: "rect" } } },
    ]);
    await close();
  });

  it("pulls a layer dragged off the right edge back on and says so", async () => {
    const { page, close } = await openCanvas();
    await zoomTo(page, "50%");
    await drag(page, await at(page, 250, 750), 700, 0, ["Control"]);
    const [ops] = await opsOf(page);
    // Half the box stays on the poster.
    expect(ops).toEqual([{ op: "patch", id: "box", patch: { frame: { x: 930, y: 600, w: 300, h: 300 } } }]);
    await expect.poll(() => page.locator(".canvas-notice").textContent()).toBe("Brought back onto the poster. A layer can hang off the edge, not leave it.");
    await close();
  });

  it("selects with a rubber band only the outermost boxes it touches", async () => {
    const { page, close } = await openCanvas();
    const start = await at(page, 50, 560);
    const end = await at(page, 700, 1050);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(end.x, end.y, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => page.locator(".proxy-box[data-selected]").evaluateAll((els) => els.map((e) => e.getAttribute("data-box")))).toEqual(["box", "price"]);
    await close();
  });

  it("inserts a rectangle into the rectangle dragged with the R tool, then goes back to select", async () => {
    const { page, close } = await openCanvas();
    await zoomTo(page, "50%");
    await page.keyboard.press("r");
    const from = await at(page, 200, 1100);
    await drag(page, from, 100, 50);
    const [ops] = await opsOf(page);
    expect(ops).toEqual([{ op: "add", layer: { id: "rect", type: "kit:Shape", name: "Rect", props: { kind: "rect", radius: 24 }, frame: { x: 200, y: 1100, w: 200, h: 100 } } }]);
    expect(await page.locator(".canvas-input").getAttribute("data-tool")).toBe("select");
    await close();
  });
});

describe("guides", () => {
  it("a drag from the top ruler onto the poster adds a horizontal guide and turns rulers on", async () => {
    const { page, close } = await openCanvas();
    await zoomTo(page, "50%");
    const ruler = (await page.locator('[data-ruler="top"]').boundingBox())!;
    const to = await at(page, 500, 400);
    await page.mouse.move(to.x, ruler.y + 3);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
    const [ops] = await opsOf(page);
    expect(ops).toEqual([{ op: "guides", scene: { x: [], y: [400] } }]);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("lumarel.rulers"))).toBe("1");
    await expect.poll(() => page.locator(".rulers.on").count()).toBe(1);
    await close();
  });
});

describe("keys", () => {
  async function select(page: Page, x: number, y: number) {
    const p = await at(page, x, y);
    await page.mouse.click(p.x, p.y);
  }

  it("offers a numbered part to the agent only: a double click selects it and opens the composer", async () => {
    const { page, frame, close } = await openCanvas();
    await frame.evaluate(() => (window as any).__post({ type: "lumarel:rects", boxes: [{ id: "part-3", kind: "part", x: 600, y: 1200, w: 300, h: 100, text: true }] }));
    await page.locator('[data-box="box"]').waitFor({ state: "detached" });
    const p = await at(page, 700, 1250);
    await page.mouse.click(p.x, p.y);
    await page.keyboard.press("Delete");
    await page.mouse.dblclick(p.x, p.y);
    await page.locator(".composer-bar").waitFor();
    expect((await received(frame)).filter((m) => m.type === "lumarel:type")).toEqual([]);
    expect(await calls(page, "EditScene")).toEqual([]);
    await close();
  });

  it("grouping refuses parts of the poster's code and says so; Space evenly down moves the middle box", async () => {
    const { page, close } = await openCanvas();
    const start = await at(page, 50, 50);
    const end = await at(page, 1000, 1150);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(end.x, end.y, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => page.locator(".proxy-box[data-selected]").count()).toBe(3);
    await page.keyboard.press("Control+g");
    await expect.poll(() => page.locator(".canvas-notice").textContent()).toBe("Parts of the poster's code cannot be grouped. Ask Tamsel to group them.");
    await page.keyboard.press("Shift+A");
    await idle(page);
    expect(await calls(page, "EditScene")).toEqual([]);

    await page.getByRole("button", { name: "More", exact: true }).click();
    await page.getByRole("menuitem", { name: "Space evenly down" }).click();
    // Headline 100 to 240, price 1000 to 1100: gaps of 230 put the box at 470.
    const [ops] = await opsOf(page);
    expect(ops).toEqual([{ op: "patch", id: "box", patch: { frame: { x: 100, y: 470, w: 300, h: 300 } } }]);
    await close();
  });

  it("Delete hides a part of a code poster and removes a layer", async () => {
    const { page, close } = await openCanvas();
    await select(page, 700, 1050);
    await page.keyboard.press("Delete");
    await select(page, 250, 750);
    await page.keyboard.press("Backspace");
    const [a, b] = await opsOf(page, 2);
    expect(a).toEqual([{ op: "part", id: "price", patch: { hidden: true } }]);
    expect(b).toEqual([{ op: "remove", id: "box" }]);
    await close();
  });

  it("two quick nudges send two edits in order, the second built on the first's answer", async () => {
    const { page, close } = await openCanvas({ EditScene: [{ pending: true }, edited(102)] });
    await select(page, 250, 750);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await waitForCalls(page, "EditScene");
    await idle(page);
    expect(await calls(page, "EditScene")).toHaveLength(1);
    await settle(page, "EditScene", edited(101));
    const [a, b] = await opsOf(page, 2);
    expect(a).toEqual([{ op: "patch", id: "box", patch: { frame: { x: 101, y: 600 } } }]);
    expect(b).toEqual([{ op: "patch", id: "box", patch: { frame: { x: 102, y: 600 } } }]);
    await close();
  });

  it("Ctrl+Z sends the scene before the edit back whole; after someone else's change it refuses", async () => {
    const { page, close } = await openCanvas({ EditScene: [edited(101), { result: { before: JSON.stringify(scene(101)), scene: scene(100) } }], Scene: { result: { scene: scene() } } });
    await select(page, 250, 750);
    await page.keyboard.press("ArrowRight");
    await waitForCalls(page, "EditScene");
    // The scene read again right before the undo is the page's own.
    await answer(page, "Scene", { result: { scene: scene(101) } });
    await page.keyboard.press("Control+z");
    const [, undo] = await opsOf(page, 2);
    expect(undo).toEqual([{ op: "set", scene: scene(100) }]);

    await page.keyboard.press("ArrowRight");
    await opsOf(page, 3);
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await page.keyboard.press("Control+z");
    await idle(page);
    expect(await calls(page, "EditScene")).toHaveLength(3);
    await close();
  });

  it("reads letters from the key's place: Shift+R turns rulers on whatever the layout prints", async () => {
    const { page, close } = await openCanvas();
    await page.locator(".canvas-input").dispatchEvent("pointerdown", { button: 0, clientX: 5, clientY: 5, pointerId: 1 });
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyR", key: "Ꮢ", shiftKey: true, bubbles: true })));
    await expect.poll(() => page.locator(".rulers.on").count()).toBe(1);
    await close();
  });
});

describe("inserting", () => {
  it("places a picture dropped on the canvas centred on the drop point, 0.6 W wide, and selects it", async () => {
    const asset = { id: "assets/Beach day.png", name: "Beach day.png", path: "/home/sam/Poster.lumarel/assets/Beach day.png", kind: "image" };
    const { page, close } = await openCanvas({
      UploadAssets: { result: [asset] },
      EditScene: { result: { before: JSON.stringify(scene()), scene: { ...scene(), layers: [...scene().layers, { id: "beach-day", type: "image" }] } } },
    });
    await zoomTo(page, "50%");
    const p = await at(page, 540, 700);
    await page.waitForFunction(() => window.__stub.dropping() === 1);
    await page.evaluate(([x, y]) => window.__stub.drop(x, y, ["/home/sam/Beach day.png"]), [p.x, p.y] as const);
    const [ops] = await opsOf(page);
    // The picture does not load from the stub: 0.75 of the width high.
    expect(ops).toEqual([{ op: "add", layer: { id: "beach-day", type: "image", name: "Beach day", props: { src: "assets/Beach day.png", fit: "cover" }, frame: { x: 216, y: 457, w: 648, h: 486 } } }]);
    expect((await calls(page, "UploadAssets"))[0].args).toEqual(["p1", ["/home/sam/Beach day.png"]]);
    await close();
  });

  it("veils the canvas while files are dragged over it, and lifts the veil on the drop", async () => {
    const { page, close } = await openCanvas();
    const veil = page.getByText("Drop to add to Assets", { exact: true });
    expect(await veil.count()).toBe(0);
    const drag = (type: string) =>
      page.locator(".canvas-input").evaluate((el, type) => {
        const data = new DataTransfer();
        data.items.add(new File(["x"], "sea.jpg", { type: "image/jpeg" }));
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      }, type);
    await drag("dragenter");
    await drag("dragover");
    await veil.waitFor();
    await drag("drop");
    await veil.waitFor({ state: "detached" });
    await close();
  });

  it("the palette finds entries by every word typed and inserts with Enter", async () => {
    const { page, close } = await openCanvas({ Components: { result: [] } });
    await page.keyboard.press("/");
    const search = page.getByPlaceholder("Insert text, shapes, logo, objects, photos…");
    await search.fill("star burst");
    await expect.poll(() => page.getByRole("option").allTextContents()).toEqual(["StarShapesA star or a burst"]);
    await search.fill("bottom row");
    await expect.poll(() => page.getByRole("option").count()).toBe(2);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    const [ops] = await opsOf(page);
    expect(ops).toEqual([{ op: "add", layer: { id: "google-play", type: "kit:Badge", name: "Google Play", props: { kind: "googleplay", height: 72 }, frame: { x: 405, y: 655.2, w: 270 } } }]);
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    await close();
  });
});

