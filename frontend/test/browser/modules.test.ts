// The page's modules in chromium itself, served from their sources.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { launch, newPage } from "../harness/browser";
import type { Modules as PageModules } from "./fixtures/modules";
import { startModules, type Modules } from "../harness/modules";

let modules: Modules;
let browser: Browser;
beforeAll(async () => {
  modules = await startModules();
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  await modules?.close();
});

const FIXTURES = "/test/browser/fixtures";
type M = { __modules: PageModules };

async function openModules(opts: Parameters<typeof newPage>[1] = {}) {
  const opened = await newPage(browser, opts);
  await opened.page.goto(modules.base + `${FIXTURES}/index.html?f=modules`);
  await opened.page.waitForFunction(() => document.title === "ready");
  return opened;
}

describe("bridge in chromium", () => {
  it("with no binding, a call rejects after about 10 seconds with the restart sentence", async () => {
    const { page, close } = await openModules({ stub: false });
    const outcome = await page.evaluate(async () => {
      const { api } = (window as unknown as M).__modules.bridge;
      const start = performance.now();
      try {
        await api.Projects();
        return { error: "", ms: performance.now() - start };
      } catch (e) {
        return { error: (e as Error).message, ms: performance.now() - start };
      }
    });
    expect(outcome.error).toBe("Lumarel could not reach its engine. Restart Lumarel.");
    expect(outcome.ms).toBeGreaterThanOrEqual(9_500);
    expect(outcome.ms).toBeLessThan(30_000);
    await close();
  });

  it("takes a binding that arrives while it waits", async () => {
    const { page, close } = await openModules({ stub: false });
    const answer = await page.evaluate(async () => {
      const { api, isDesktop } = (window as unknown as M).__modules.bridge;
      const pending = api.RenameProject("p 1", "Autumn");
      const before = isDesktop();
      setTimeout(() => {
        (window as unknown as { __lumarelBridge: unknown }).__lumarelBridge = {
          isDesktop: true,
          call: (op: string, args: unknown[]) => Promise.resolve({ op, args }),
        };
      }, 500);
      return { before, result: await pending, after: isDesktop() };
    });
    expect(answer).toEqual({ before: false, result: { op: "RenameProject", args: ["p 1", "Autumn"] }, after: true });
    await close();
  });

  it("gives addresses that the files handler finds", async () => {
    const { page, close } = await openModules();
    const drawn = await page.evaluate(async () => {
      const { fileURL } = (window as unknown as M).__modules.files;
      const img = new Image();
      img.src = fileURL("p 1", "assets/My photo #1.png");
      await img.decode();
      return { src: img.getAttribute("src"), w: img.naturalWidth, h: img.naturalHeight };
    });
    expect(drawn).toEqual({ src: "/files/p%201/assets/My%20photo%20%231.png", w: 4, h: 3 });
    await close();
  });
});

describe("toasts in chromium", () => {
  async function open(): Promise<{ page: Page; close: () => Promise<void> }> {
    const opened = await newPage(browser);
    await opened.page.goto(modules.base + `${FIXTURES}/index.html?f=toasts`);
    await opened.page.locator(".titlebar").waitFor();
    return opened;
  }
  type T = { __toasts: typeof import("../../src/shell/toast") };

  it("two toasts in a row show only the second, gone after 4 seconds", async () => {
    const { page, close } = await open();
    const shownAt = await page.evaluate(() => {
      const t = (window as unknown as T).__toasts;
      t.toast("Duplicated as \"Summer\"");
      t.toast("Tamsel now runs on Codex");
      return performance.now();
    });
    const toast = page.locator(".toast");
    await expect.poll(() => toast.allTextContents()).toEqual(["Tamsel now runs on Codex"]);
    const box = (await toast.boundingBox())!;
    expect(box.x + box.width).toBeGreaterThan(1280 - 60);
    expect(box.y + box.height).toBeGreaterThan(800 - 60);
    // Gone once its time is up, and not before (the exact time is a unit
    // test's, on a fake clock).
    await page.waitForFunction(() => !document.querySelector(".toast"), undefined, { timeout: 60_000 });
    const goneAt = await page.evaluate(() => performance.now());
    expect(goneAt - shownAt).toBeGreaterThanOrEqual(4_000);
    await close();
  });

  it("runs the action and closes", async () => {
    const { page, close } = await open();
    await page.evaluate(() => {
      const t = (window as unknown as T).__toasts;
      t.toast("Moved \"Summer\" to Trash", {
        ms: 8000,
        action: { label: "Undo", run: () => ((window as unknown as { __undone: number }).__undone = 1) },
      });
    });
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => page.locator(".toast").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __undone?: number }).__undone)).toBe(1);
    await close();
  });
});

describe("file drops in chromium", () => {
  async function open() {
    const opened = await newPage(browser);
    await opened.page.goto(modules.base + `${FIXTURES}/index.html?f=drops`);
    await opened.page.getByTestId("canvas").waitFor();
    return opened;
  }
  const dropped = (page: Page) => page.evaluate(() => (window as unknown as { __dropped: unknown[] }).__dropped);

  it("sends each drop to the topmost zone under its point, through frames that take no pointer", async () => {
    const { page, close } = await open();
    await page.waitForFunction(() => window.__stub.dropping() === 1);
    const drop = (x: number, y: number, paths: string[]) =>
      page.evaluate(([a, b, p]) => window.__stub.drop(a, b, p), [x, y, paths] as const);
    await drop(100, 150, ["/home/sam/photo.jpg"]); // over the frame, on the canvas
    await drop(550, 400, ["/home/sam/a.png", "/home/sam/b.png"]); // the request card over the canvas
    await drop(900, 700, ["/home/sam/nowhere.png"]); // outside every zone
    expect(await dropped(page)).toEqual([
      { zone: "canvas", paths: ["/home/sam/photo.jpg"], x: 100, y: 150 },
      { zone: "req:r1", paths: ["/home/sam/a.png", "/home/sam/b.png"], x: 550, y: 400 },
    ]);
    await close();
  });

  it("highlights the zone a file drag is over and keeps the view from opening the file", async () => {
    const { page, close } = await open();
    const over = () =>
      page.evaluate(() => [...document.querySelectorAll("[data-drop-over]")].map((e) => e.getAttribute("data-drop")));
    const drag = (type: string, testId: string, files: boolean) =>
      page.evaluate(
        ([t, id, f]) => {
          const dt = new DataTransfer();
          if (f) dt.items.add(new File(["x"], "a.png", { type: "image/png" }));
          else dt.setData("text/plain", "words");
          const e = new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: dt });
          document.querySelector(`[data-testid="${id}"] span`)!.dispatchEvent(e);
          return e.defaultPrevented;
        },
        [type, testId, files] as const,
      );
    expect(await drag("dragenter", "canvas", true)).toBe(true);
    await expect.poll(over).toEqual(["canvas"]);
    await drag("dragover", "req:r1", true);
    await expect.poll(over).toEqual(["req:r1"]);
    expect(await drag("drop", "req:r1", true)).toBe(true);
    await expect.poll(over).toEqual([]);
    expect(await drag("dragover", "canvas", false)).toBe(false);
    expect(await over()).toEqual([]);
    await close();
  });
});

