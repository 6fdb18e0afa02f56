// The design page in chromium against the stub bridge, with its poster
// frames served from a second origin (the live test server), so page and
// frames really are cross-origin.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";

import type { Frame, Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { calls, emit, idle, newPage, settle, waitForCalls, withBrowser, type OpenOptions } from "../harness/browser";
import { listen, TESTDATA } from "../harness/server";
import type { Answer } from "../harness/stub";

const env = withBrowser();

const PROJECT = { id: "p1", name: "Spring sale", path: "/x", format: "feed", width: 1080, height: 1440, designs: 1, updatedAt: "", openedAt: "" };
const design = (d: Record<string, unknown> = {}) => ({ id: "d1", name: "Launch", width: 1080, height: 1440, frames: 1, layers: [], ...d });

let keys = 0;

interface DesignPage {
  page: Page;
  key: string; // the live page's key in this test's addresses
  close(): Promise<void>;
}

// openDesign opens the design page of project p1 with these designs; each
// page gets live addresses of its own ("/live/<key>/<design>").
async function openDesign(
  opts: { designs?: unknown[]; answers?: Record<string, Answer | Answer[]>; manual?: boolean; frames?: boolean } & Pick<OpenOptions, "storage" | "viewport"> = {},
): Promise<DesignPage> {
  const key = `k${++keys}`;
  const designs = opts.designs ?? [design()];
  const live = (id: string) => env.servers.liveURL(key, opts.manual ? `manual-${id}` : id);
  const opened = await newPage(env.browser, {
    storage: opts.storage,
    viewport: opts.viewport ?? { width: 1440, height: 900 },
    stub: {
      answers: {
        OpenProject: { result: { project: PROJECT, designs, assets: [] } },
        AgentStatus: { result: { state: "ready" } },
        LiveURL: { result: live((designs[0] as { id?: string })?.id ?? "d1") },
        Designs: { result: designs },
        ...opts.answers,
      },
    },
  });
  await opened.page.goto(env.servers.base + "/lumarel?p=p1");
  if (opts.frames !== false) await opened.page.locator("iframe.poster-frame[data-shown]").first().waitFor();
  return { page: opened.page, key, close: opened.close };
}

// The versions of a design's live page that were asked for, in order.
const versions = (key: string) =>
  env.servers.liveRequests.filter((u) => u.includes(`/live/${key}/`)).map((u) => new URL(u, "http://x").searchParams.get("v"));

async function liveFrame(page: Page, version: number): Promise<Frame> {
  await page.locator(`iframe.poster-frame[data-version="${version}"]`).first().waitFor({ state: "attached" });
  const el = await page.locator(`iframe.poster-frame[data-version="${version}"]`).first().elementHandle();
  const f = await el!.contentFrame();
  await f!.waitForFunction(() => (window as unknown as { __received?: unknown[] }).__received !== undefined);
  return f!;
}

const received = (f: Frame) => f.evaluate(() => (window as unknown as { __received: { type: string }[] }).__received);
const shownVersions = (page: Page) => page.locator("iframe.poster-frame").evaluateAll((els) => els.map((e) => [e.getAttribute("data-version"), e.hasAttribute("data-shown")]));

describe("poster frames", () => {
  it("shows each slide of a carousel as its own shifted part of one wide page, sandboxed", async () => {
    const { page, key, close } = await openDesign({ designs: [design({ frames: 5 })] });
    const frames = page.locator("iframe.poster-frame");
    await expect.poll(() => frames.count()).toBe(5);
    const seen = await frames.evaluateAll((els) =>
      els.map((e) => ({
        left: (e as HTMLElement).style.left,
        width: (e as HTMLElement).style.width,
        height: (e as HTMLElement).style.height,
        title: e.getAttribute("title"),
        sandbox: e.getAttribute("sandbox"),
        v: new URL((e as HTMLIFrameElement).src).searchParams.get("v"),
      })),
    );
    expect(seen).toEqual(
      [0, -1080, -2160, -3240, -4320].map((left) => ({
        left: `${left}px`,
        width: "5400px",
        height: "1440px",
        title: "d1",
        sandbox: "allow-scripts allow-same-origin",
        v: "0",
      })),
    );
    await expect.poll(() => new Set(versions(key))).toEqual(new Set(["0"]));
    expect(await page.locator(".design-size").textContent()).toBe("1080 × 1440 · 5");
    await close();
  });

  it("never reloads for the page's own edits, and reloads once for another change", async () => {
    const { page, key, close } = await openDesign();
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: true });
    await emit(page, "design:changed", { projectId: "other", designId: "d1", own: false });
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await page.locator('iframe[data-version="1"][data-shown]').waitFor();
    await idle(page);
    expect(versions(key)).toEqual(["0", "1"]);
    await close();
  });

  it("with Watch live off, holds a turn's changes until it ends, then reloads once", async () => {
    const { page, key, close } = await openDesign();
    await emit(page, "agent:event", { kind: "user", id: "u1", text: "Make it pop" });
    for (let i = 0; i < 3; i++) await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await emit(page, "agent:event", { kind: "text", id: "t1", text: "Done soon" });
    await idle(page);
    expect(await shownVersions(page)).toEqual([["0", true]]);
    await emit(page, "agent:event", { kind: "done", id: "x" });
    await page.locator('iframe[data-version="1"][data-shown]').waitFor();
    await idle(page);
    expect(versions(key)).toEqual(["0", "1"]);
    await close();
  });

  it("with Watch live on, reloads during the turn; switching it on runs a reload put off", async () => {
    const { page, close } = await openDesign({ storage: { "lumarel.watchLive": "1" } });
    await emit(page, "agent:event", { kind: "user", id: "u1" });
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await page.locator('iframe[data-version="1"][data-shown]').waitFor();

    await page.getByRole("switch", { name: "Watch live" }).click();
    expect(await page.evaluate(() => localStorage.getItem("lumarel.watchLive"))).toBe("0");
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await idle(page);
    expect(await page.locator('iframe[data-version="2"]').count()).toBe(0);
    await page.getByRole("switch", { name: "Watch live" }).click();
    await page.locator('iframe[data-version="2"][data-shown]').waitFor();
    await close();
  });

  it("swaps a reloaded frame in only once it reports ready", async () => {
    const { page, key, close } = await openDesign({ manual: true });
    await emit(page, "brand:changed", { projectId: "p1" });
    const next = await liveFrame(page, 1);
    await idle(page);
    expect(await shownVersions(page)).toEqual([
      ["0", true],
      ["1", false],
    ]);
    expect(await page.locator('iframe[data-version="1"]').evaluate((e) => getComputedStyle(e).opacity)).toBe("0");
    // A newer change while it loads replaces the hidden frame.
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    const newest = await liveFrame(page, 2);
    expect(await shownVersions(page)).toEqual([
      ["0", true],
      ["2", false],
    ]);
    expect(next.isDetached()).toBe(true);
    await newest.evaluate(() => (window as unknown as { __ready(): void }).__ready());
    await page.locator('iframe[data-version="2"][data-shown]').waitFor();
    expect(await shownVersions(page)).toEqual([["2", true]]);
    expect(versions(key)).toEqual(["0", "1", "2"]);
    await close();
  });

  it("draws the scene itself when there is no live address", async () => {
    const { page, close } = await openDesign({
      frames: false,
      answers: {
        LiveURL: { error: "the poster preview is not available in this build" },
        Scene: {
          result: {
            scene: {
              canvas: { w: 1080, h: 1440 },
              layers: [{ id: "title", type: "kit:Headline", frame: { x: 80, y: 120, w: 900 }, props: { text: "Hello *there*" } }],
            },
          },
        },
      },
    });
    await page.locator('.scene-slide [data-layer="title"]').waitFor();
    expect(await page.locator("iframe").count()).toBe(0);
    expect(await page.locator(".scene-slide").innerText()).toContain("Hello");
    await close();
  });
});

describe("frame messages", () => {
  const boxes = [
    { id: "h1", kind: "layer", x: 83, y: 120, w: 914, h: 200, text: true },
    { id: "price", kind: "part", x: 100, y: 900, w: 300, h: 100, text: true, role: "text" },
    { id: "part-2", kind: "part", x: 100, y: 1100, w: 300, h: 100, text: true, role: "text" },
  ];
  const scene = { layers: [{ id: "h1", type: "kit:Headline", props: { text: "Old" } }] };
  const edited = { layers: [{ id: "h1", type: "kit:Headline", props: { text: "New" } }] };

  // dblclickAt double-clicks the slide at a point of the poster.
  async function dblclickAt(page: Page, x: number, y: number) {
    const r = (await page.locator(".slide").first().boundingBox())!;
    await page.mouse.dblclick(r.x + (x / 1080) * r.width, r.y + (y / 1440) * r.height);
  }

  async function typingPage() {
    const opened = await openDesign({
      manual: true,
      answers: { Scene: { result: { scene } }, EditScene: { result: { before: "{}", scene: edited } } },
    });
    const frame = await liveFrame(opened.page, 0);
    await frame.evaluate((b) => {
      const w = window as unknown as { __post(m: unknown): void };
      w.__post({ type: "lumarel:ready", layers: [] });
      w.__post({ type: "lumarel:rects", boxes: b });
    }, boxes);
    return { ...opened, frame };
  }

  it("types into a text in place and saves it: a layer's as its prop, a part's escaped", async () => {
    const { page, frame, close } = await typingPage();
    await dblclickAt(page, 500, 200);
    await frame.waitForFunction(() => (window as any).__received.some((m: any) => m.type === "lumarel:type"));
    expect(await received(frame)).toEqual([{ type: "lumarel:type", id: "h1" }]);
    // While typing, the frame takes the pointer.
    expect(await page.locator("iframe[data-shown]").evaluate((e) => (e as HTMLElement).style.pointerEvents)).toBe("auto");

    await frame.evaluate(() => (window as any).__post({ type: "lumarel:text", id: "h1", text: "New", done: true, changed: true }));
    const [edit] = await waitForCalls(page, "EditScene");
    expect(edit.args).toEqual(["p1", "d1", [{ op: "patch", id: "h1", patch: { props: { text: "New" } } }]]);
    await frame.waitForFunction(() => (window as any).__received.some((m: any) => m.type === "lumarel:scene"));
    expect((await received(frame)).at(-1)).toEqual({ type: "lumarel:scene", scene: edited });
    expect(await page.locator("iframe[data-shown]").evaluate((e) => (e as HTMLElement).style.pointerEvents)).toBe("none");

    await dblclickAt(page, 200, 950);
    await frame.waitForFunction(() => (window as any).__received.filter((m: any) => m.type === "lumarel:type").length === 2);
    await frame.evaluate(() => (window as any).__post({ type: "lumarel:text", id: "price", text: "<b>5 €</b> & up\nnow", done: true, changed: true }));
    const edits = await waitForCalls(page, "EditScene", 2);
    expect(edits[1].args).toEqual(["p1", "d1", [{ op: "part", id: "price", patch: { text: "&lt;b&gt;5 €&lt;/b&gt; &amp; up<br>now" } }]]);
    await close();
  });

  it("offers no typing for numbered parts and saves nothing unchanged", async () => {
    const { page, frame, close } = await typingPage();
    await dblclickAt(page, 200, 1150);
    await dblclickAt(page, 500, 200);
    await frame.waitForFunction(() => (window as any).__received.some((m: any) => m.type === "lumarel:type"));
    expect((await received(frame)).filter((m) => m.type === "lumarel:type")).toEqual([{ type: "lumarel:type", id: "h1" }]);
    await frame.evaluate(() => (window as any).__post({ type: "lumarel:text", id: "h1", text: "Old", done: true, changed: false }));
    await idle(page);
    expect(await calls(page, "EditScene")).toEqual([]);
    await close();
  });

  it("ignores malformed messages and messages of windows it did not make", async () => {
    const { page, frame, close } = await typingPage();
    const text = { type: "lumarel:text", id: "h1", text: "Evil", done: true, changed: true };
    await frame.evaluate((t) => {
      const post = (window as any).__post;
      post({ type: "lumarel:text", id: "h1", text: "x", done: "yes", changed: true });
      post({ type: "lumarel:text", id: 7, text: "x", done: true, changed: true });
      post({ type: "lumarel:rects", boxes: [{ id: "h1", kind: "layer", x: "0", y: 0, w: 1, h: 1 }] });
      post({ type: "lumarel:rects", boxes: [{ id: "h1", kind: "blob", x: 0, y: 0, w: 1, h: 1 }] });
      post({ type: "lumarel:ready", layers: [{ id: "a" }] });
      post("lumarel:text");
      post(null);
    }, text);
    // A frame that the page did not make, of the live origin.
    await frame.evaluate((t) => {
      const other = document.createElement("iframe");
      other.srcdoc = `<script>top.postMessage(${JSON.stringify(t)}, "*"); parent.__otherPosted = true;</script>`;
      document.body.appendChild(other);
    }, text);
    await frame.waitForFunction(() => (window as any).__otherPosted === true);
    // The page's own window.
    await page.evaluate((t) => window.postMessage(t, "*"), text);
    await idle(page);
    // Well-formed boxes from before still stand: typing still finds h1.
    await dblclickAt(page, 500, 200);
    await frame.waitForFunction(() => (window as any).__received.some((m: any) => m.type === "lumarel:type"));
    expect(await calls(page, "EditScene")).toEqual([]);
    await close();
  });

  it("talks to the live origin only: a frame gone to another origin neither hears nor is heard", async () => {
    const other = createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(readFileSync(join(TESTDATA, "live", "frame.html")));
    });
    const port = await listen(other);
    try {
      const { page, frame, close } = await typingPage();
      await frame.evaluate((p) => (location.href = `http://127.0.0.1:${p}/t/x/live/k/manual-elsewhere`), port);
      const el = await page.locator("iframe[data-shown]").elementHandle();
      await expect.poll(async () => (await el!.contentFrame())?.url() ?? "", { timeout: 20_000 }).toContain(`:${port}/`);
      const moved = (await el!.contentFrame())!;
      await moved.waitForFunction(() => (window as any).__received !== undefined);
      await moved.evaluate(() => (window as any).__post({ type: "lumarel:text", id: "h1", text: "Evil", done: true, changed: true }));
      await dblclickAt(page, 500, 200);
      await idle(page);
      await idle(page);
      expect(await received(moved)).toEqual([]);
      expect(await calls(page, "EditScene")).toEqual([]);
      await close();
    } finally {
      other.closeAllConnections();
      await new Promise((ok) => other.close(ok));
    }
  });
});

describe("page frame", () => {
  it("falls back to the default widths for stored widths out of range", async () => {
    const { page, close } = await openDesign({ storage: { "lumarel.left": "600", "lumarel.right": "250" } });
    expect((await page.locator(".panel.left").boundingBox())!.width).toBe(264);
    expect((await page.locator(".panel.right").boundingBox())!.width).toBe(360);
    await close();
  });

  it("keeps widths in range, a dragged width stored at once and a double click restoring it", async () => {
    const { page, close } = await openDesign({ storage: { "lumarel.left": "300", "lumarel.panels": '{"left":true,"right":false}' } });
    expect((await page.locator(".panel.left").boundingBox())!.width).toBe(300);
    await expect.poll(() => page.getByRole("button", { name: "Show Tamsel" }).count()).toBe(1);
    const handle = (await page.locator(".panel-handle.left").boundingBox())!;
    await page.mouse.move(handle.x + 4, handle.y + 100);
    await page.mouse.down();
    await page.mouse.move(handle.x + 54.4, handle.y + 100, { steps: 3 });
    await page.mouse.move(handle.x + 900, handle.y + 100, { steps: 3 });
    await page.mouse.up();
    expect(await page.evaluate(() => localStorage.getItem("lumarel.left"))).toBe("520");
    await page.locator(".panel-handle.left").dblclick();
    expect(await page.evaluate(() => localStorage.getItem("lumarel.left"))).toBe("264");
    await page.getByRole("button", { name: "Hide layers" }).click();
    expect(await page.evaluate(() => localStorage.getItem("lumarel.panels"))).toBe('{"left":false,"right":false}');
    await close();
  });

  it("zooms with the keys and the zoom menu", async () => {
    const { page, close } = await openDesign();
    const zoom = page.getByRole("button", { name: "Zoom" });
    const fit = Number((await zoom.textContent())!.replace("%", ""));
    await page.keyboard.press("Control+=");
    await expect.poll(async () => Math.abs(Number((await zoom.textContent())!.replace("%", "")) - fit * 1.25)).toBeLessThanOrEqual(1);
    await page.keyboard.press("Control+0");
    await expect.poll(() => zoom.textContent()).toBe(`${fit}%`);
    await zoom.click();
    await page.getByRole("menuitem", { name: "200%" }).click();
    await expect.poll(() => zoom.textContent()).toBe("200%");
    await page.keyboard.press("Control+=");
    await page.keyboard.press("Control+=");
    await page.keyboard.press("Control+=");
    await page.keyboard.press("Control+=");
    await expect.poll(() => zoom.textContent()).toBe("400%");
    await close();
  });

  it("renames the project at once and puts the name back when that fails", async () => {
    const { page, close } = await openDesign({
      answers: { RenameProject: [{ result: { ...PROJECT, name: "Summer sale" } }, { error: "that name is taken" }] },
    });
    await page.getByRole("button", { name: "Spring sale" }).click();
    await page.getByRole("textbox", { name: "Project name" }).fill("Summer sale");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Summer sale" }).waitFor();
    expect((await calls(page, "RenameProject"))[0].args).toEqual(["p1", "Summer sale"]);

    await page.getByRole("button", { name: "Summer sale" }).click();
    await page.getByRole("textbox", { name: "Project name" }).fill("Taken");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Summer sale" }).waitFor();
    expect(await calls(page, "RenameProject")).toHaveLength(1);

    await page.getByRole("button", { name: "Summer sale" }).click();
    await page.getByRole("textbox", { name: "Project name" }).fill("Taken");
    await page.keyboard.press("Enter");
    await page.getByText("that name is taken").waitFor();
    await page.getByRole("button", { name: "Summer sale" }).waitFor();
    await close();
  });

  it("sends a project that cannot be opened to the projects page with the reason", async () => {
    const { page, close } = await openDesign({ frames: false, answers: { OpenProject: { error: 'project "p1": not found' }, Projects: { result: [] }, TrashedProjects: { result: [] } } });
    await page.waitForURL((u) => u.pathname === "/home");
    await page.getByText('project "p1": not found').waitFor();
    await close();
  });

  it("shows an empty project's first steps, and the idea buttons fill the composer", async () => {
    const { page, close } = await openDesign({ designs: [], frames: false });
    await page.getByText("Describe your first design").waitFor();
    await page.getByText("Say what it is for and who sees it. Tamsel asks if anything is unclear.").waitFor();
    expect(await page.locator(".empty-project-name").textContent()).toBe("Spring sale");
    await page.getByRole("button", { name: "A 3 slide carousel explaining how it works" }).click();
    expect(await page.getByRole("textbox", { name: "Message to Tamsel" }).inputValue()).toBe("A 3 slide carousel explaining how it works");
    expect(await page.locator(".watch-live").count()).toBe(0);
    await close();
  });

  it("says what Watch live does in its tooltip", async () => {
    const { page, close } = await openDesign();
    await page.getByText("Watch live", { exact: true }).hover();
    const tip = page.locator('[role="tooltip"]');
    await expect.poll(() => tip.textContent(), { timeout: 20_000 }).toBe("Edits appear when the agent finishes, with Undo");
    await page.getByRole("switch", { name: "Watch live" }).click();
    await page.mouse.move(10, 500);
    await page.getByText("Watch live", { exact: true }).hover();
    await expect.poll(() => tip.textContent(), { timeout: 20_000 }).toBe("Showing the agent's edits as they land");
    await close();
  });
});

describe("design menu", () => {
  const two = [design(), design({ id: "d2", name: "Story", width: 1080, height: 1920, frames: 3 })];

  it("lists the designs with their sizes and puts a picked one on screen", async () => {
    const { page, close } = await openDesign({ designs: two });
    await page.getByRole("button", { name: "Designs" }).click();
    const items = page.getByRole("menuitemcheckbox");
    expect(await items.allInnerTexts()).toEqual(["✓\nLaunch\n1080 x 1440", "Story\n3 slides"]);
    await items.nth(1).click();
    await expect.poll(() => page.locator(".design-size").textContent()).toBe("1080 × 1920 · 3");
    await close();
  });

  it("creates a carousel within its limits and puts it on screen", async () => {
    const created = design({ id: "d3", name: "Launch story", frames: 5, format: "carousel" });
    const { page, close } = await openDesign({
      answers: {
        CreateDesign: [{ error: "" }, { result: created }],
        Designs: { result: [design(), created] },
      },
    });
    await page.keyboard.press("Control+Shift+N");
    const dialog = page.getByRole("dialog", { name: "New design" });
    await dialog.getByText("Another design in this project. It shares the brand, fonts and assets.").waitFor();
    const create = dialog.getByRole("button", { name: "Create design" });
    expect(await create.isDisabled()).toBe(true);
    await dialog.getByPlaceholder("Launch story").fill("Launch story");
    await dialog.getByText("Carousel").click();
    await dialog.getByText("1080 x 1440 slides").waitFor();
    const slides = dialog.getByRole("textbox", { name: "Slides" });
    expect(await slides.inputValue()).toBe("5");
    await slides.fill("21");
    expect(await create.isDisabled()).toBe(true);
    await slides.fill("5a");
    expect(await slides.inputValue()).toBe("5");
    await create.click();
    await dialog.getByText("Couldn't create the design.").waitFor();
    await create.click();
    await expect.poll(() => page.locator(".design-size").textContent()).toBe("1080 × 1440 · 5");
    expect((await calls(page, "CreateDesign")).map((c) => c.args)).toEqual([
      ["p1", "Launch story", "carousel", 1080, 1440, 5],
      ["p1", "Launch story", "carousel", 1080, 1440, 5],
    ]);
    await close();
  });

  it("takes a custom size only from 16 to 8000", async () => {
    const { page, close } = await openDesign({ answers: { CreateDesign: { pending: true } } });
    await page.getByRole("button", { name: "Designs" }).click();
    await page.getByRole("menuitem", { name: /New design/ }).click();
    const dialog = page.getByRole("dialog", { name: "New design" });
    await dialog.getByPlaceholder("Launch story").fill("Banner");
    await dialog.getByText("Custom").click();
    const create = dialog.getByRole("button", { name: "Create design" });
    await dialog.getByRole("textbox", { name: "Width (px)" }).fill("15");
    expect(await create.isDisabled()).toBe(true);
    await dialog.getByRole("textbox", { name: "Width (px)" }).fill("8000");
    await dialog.getByRole("textbox", { name: "Height (px)" }).fill("16");
    await create.click();
    expect((await waitForCalls(page, "CreateDesign"))[0].args).toEqual(["p1", "Banner", "custom", 8000, 16, 1]);
    await close();
  });

  it("renames, duplicates and deletes the design on screen; the last one cannot be deleted", async () => {
    const copy = design({ id: "d9", name: "Launch copy" });
    const { page, close } = await openDesign({
      answers: {
        RenameDesign: { result: design({ name: "Launch 2" }) },
        DuplicateDesign: { result: copy },
        Designs: [{ result: [design({ name: "Launch 2" })] }, { result: [design({ name: "Launch 2" }), copy] }, { result: [copy] }],
        DeleteDesign: [{ error: "" }, { result: null }],
      },
    });
    const menu = () => page.getByRole("button", { name: "Designs" }).click();
    await menu();
    expect(await page.getByRole("menuitem", { name: "Delete" }).getAttribute("data-disabled")).toBe("");
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const rename = page.getByRole("dialog", { name: "Rename design" });
    expect(await rename.getByRole("button", { name: "Rename" }).isDisabled()).toBe(true);
    await rename.getByRole("textbox").fill("  Launch 2 ");
    await rename.getByRole("button", { name: "Rename" }).click();
    expect((await waitForCalls(page, "RenameDesign"))[0].args).toEqual(["p1", "d1", "Launch 2"]);
    await page.getByRole("button", { name: "Designs" }).getByText("Launch 2").waitFor();

    await menu();
    await page.getByRole("menuitem", { name: "Duplicate" }).click();
    await page.getByRole("button", { name: "Designs" }).getByText("Launch copy").waitFor();

    await menu();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const del = page.getByRole("dialog", { name: "Delete Launch copy?" });
    await del.getByText("It moves to the project's trash folder, so it can be restored from disk.").waitFor();
    await del.getByRole("button", { name: "Delete design" }).click();
    await del.getByText("Couldn't delete the design.").waitFor();
    await del.getByRole("button", { name: "Delete design" }).click();
    await del.waitFor({ state: "detached" });
    expect((await calls(page, "DeleteDesign")).map((c) => c.args)).toEqual([
      ["p1", "d9"],
      ["p1", "d9"],
    ]);
    await close();
  });
});

describe("export dialog", () => {
  const openExport = async (answers: Record<string, Answer | Answer[]>) => {
    const opened = await openDesign({ designs: [design({ frames: 2 })], answers });
    await opened.page.getByRole("button", { name: "Export", exact: true }).click();
    return { ...opened, dialog: opened.page.getByRole("dialog", { name: "Export" }) };
  };

  it("says what a two-frame design at 3x writes, for pictures and for a PDF", async () => {
    const { dialog, close } = await openExport({});
    await dialog.getByText("Launch, 2 frames").waitFor();
    expect(await dialog.locator(".output-line").textContent()).toBe("2160 × 2880px, 2 files");
    await dialog.getByRole("radio", { name: "3x" }).click();
    expect(await dialog.locator(".output-line").textContent()).toBe("3240 × 4320px, 2 files");
    await dialog.getByRole("radio", { name: "PDF" }).click();
    expect(await dialog.locator(".output-line").textContent()).toBe("6480 × 4320px");
    await close();
  });

  it("shows progress of at most 92 before the 100 event, then where the file went", async () => {
    const { page, dialog, close } = await openExport({ Export: { pending: true }, RevealExport: { error: "refused" } });
    await dialog.getByRole("radio", { name: "JPG" }).click();
    await dialog.getByRole("button", { name: "Export", exact: true }).click();
    const bar = dialog.getByRole("progressbar");
    await bar.waitFor();
    expect((await waitForCalls(page, "Export"))[0].args).toEqual(["p1", "d1", 2, "jpg"]);
    await page.evaluate(() => {
      const el = document.querySelector('[role="progressbar"]')!;
      (window as any).__pcts = [];
      new MutationObserver(() => (window as any).__pcts.push(Number(el.getAttribute("aria-valuenow")))).observe(el, { attributes: true });
    });
    await dialog.getByText("Exporting your poster").waitFor();
    expect(await dialog.locator(".banter").textContent()).not.toBe("");
    await emit(page, "export:progress", { pct: 8 });
    await emit(page, "export:progress", { pct: 25 });
    await emit(page, "export:progress", { pct: 99 });
    await page.waitForFunction(() => (window as any).__pcts.includes(92), null, { timeout: 30_000 });
    await emit(page, "export:progress", { pct: 100 });
    await settle(page, "Export", { result: "/home/me/Downloads/Lumarel by Ondrel/Spring sale/Launch@2x.jpg" });
    await dialog.getByText("Done", { exact: true }).waitFor();
    await dialog.getByText("Saved to /home/me/Downloads/Lumarel by Ondrel/Spring sale/Launch@2x.jpg").waitFor();
    const pcts: number[] = await page.evaluate(() => (window as any).__pcts);
    const before = pcts.slice(0, pcts.indexOf(92) + 1);
    expect(Math.max(...before)).toBe(92);
    expect(pcts.at(-1)).toBe(100);
    await dialog.getByRole("button", { name: "Show in folder" }).click();
    expect((await waitForCalls(page, "RevealExport"))[0].args).toEqual(["p1", "/home/me/Downloads/Lumarel by Ondrel/Spring sale/Launch@2x.jpg"]);
    await dialog.getByRole("button", { name: "Export again" }).waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByRole("dialog", { name: "Export" }).getByRole("button", { name: "Export", exact: true }).waitFor();
    expect(await page.getByText(/Saved to/).count()).toBe(0);
    await close();
  });

  it("shows the returned sentence when the export fails", async () => {
    const sentence = "This poster took too long to prepare. Try again; if it keeps happening, ask Tamsel to simplify it.";
    const { dialog, close } = await openExport({ Export: { error: sentence } });
    await dialog.getByRole("button", { name: "Export", exact: true }).click();
    await dialog.getByText(sentence).waitFor();
    expect(await dialog.getByRole("button", { name: "Export", exact: true }).isEnabled()).toBe(true);
    await close();
  });

  it("runs the same export from the design tab", async () => {
    const { page, close } = await openDesign({ answers: { Export: [{ error: "The export didn't finish. Try again in a moment." }] } });
    await page.getByRole("tab", { name: "Design" }).click();
    const section = page.locator(".panel-section");
    await section.getByRole("radio", { name: "4x" }).click();
    await section.getByRole("radio", { name: "PDF" }).click();
    expect(await section.locator(".output-line").textContent()).toBe("4320 × 5760px");
    await section.getByRole("button", { name: "Export Launch", exact: true }).click();
    expect((await waitForCalls(page, "Export"))[0].args).toEqual(["p1", "d1", 4, "pdf"]);
    await page.locator(".canvas-notice").getByText("The export didn't finish. Try again in a moment.").waitFor();
    await close();
  });
});
