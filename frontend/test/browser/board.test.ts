// The board as a workspace and the agent's turn with Watch live off, on the
// design page in chromium against the stub bridge: what the canvas draws,
// what the panels list, and what a prompt is sent for.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { answer, calls, emit, idle, newPage, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";

const env = withBrowser();

const PROJECT = { id: "p1", name: "Spring sale", path: "/x", format: "square", width: 1080, height: 1080, designs: 2, updatedAt: "", openedAt: "" };
const design = (id: string, name: string) => ({ id, name, width: 1080, height: 1080, frames: 1, format: "square", layers: [] });
const D1 = { ...design("d1", "Launch"), layers: [{ id: "h1", name: "Old headline", type: "kit:Headline" }] };
const D2 = design("d2", "Teaser");
const layer = (id: string, name: string) => ({ id, name, type: "kit:Headline", frame: { x: 80, y: 80, w: 900 }, props: { text: name } });
const scene = (...layers: unknown[]) => ({ v: 1, canvas: { w: 1080, h: 1080 }, layers });
const BEFORE = scene(layer("h1", "Old headline"));
const AFTER = scene(layer("h1", "Old headline"), layer("sun", "Sun"));
const LATER = scene(layer("h1", "Old headline"), layer("sun", "Sun"), layer("badge", "Badge"));

let keys = 0;

async function openBoard(designs: unknown[], answers: Record<string, Answer | Answer[]> = {}): Promise<{ page: Page; close(): Promise<void> }> {
  const key = `board${++keys}`;
  const opened = await newPage(env.browser, {
    viewport: { width: 1440, height: 900 },
    stub: {
      answers: {
        OpenProject: { result: { project: PROJECT, designs, assets: [] } },
        AgentStatus: { result: { state: "ready" } },
        LiveURL: { result: env.servers.liveURL(key, "d") },
        Designs: { result: designs },
        Scene: { result: { scene: BEFORE } },
        Send: { result: null },
        ...answers,
      },
    },
  });
  await opened.page.goto(env.servers.base + "/lumarel?p=p1");
  await opened.page.locator(".board iframe.poster-frame[data-shown]").first().waitFor();
  return opened;
}

const rows = (page: Page) => page.locator(".layer-row").allInnerTexts();
const onScreen = (page: Page) => page.locator(".board iframe.poster-frame[data-shown]").first().getAttribute("title");
const drawnVersion = (page: Page) => page.locator(".board iframe.poster-frame[data-shown]").first().getAttribute("data-version");

async function centreOf(page: Page, css: string): Promise<[number, number]> {
  const r = (await page.locator(css).boundingBox())!;
  return [r.x + r.width / 2, r.y + r.height / 2];
}

describe("Watch live off during a turn", () => {
  it("keeps the layers panel on the version the canvas draws, says changes wait, and shows them on request", async () => {
    const { page, close } = await openBoard([D1]);
    await expect.poll(() => rows(page)).toEqual([expect.stringContaining("Old headline")]);
    await emit(page, "agent:event", { kind: "user", id: "u1", text: "Add a sun" });
    await answer(page, "Scene", { result: { scene: AFTER } });
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await emit(page, "designs:changed", { projectId: "p1" });
    const waiting = page.getByRole("status").filter({ hasText: "Tamsel has changes waiting. They show when it finishes." });
    await waiting.waitFor();
    await idle(page);
    // The canvas and the panel both still show the design before the turn.
    expect(await drawnVersion(page)).toBe("0");
    expect(await rows(page)).toEqual([expect.stringContaining("Old headline")]);

    await waiting.getByRole("button", { name: "See them now" }).click();
    await expect.poll(() => drawnVersion(page)).toBe("1");
    await expect.poll(() => rows(page)).toEqual([expect.stringContaining("Old headline"), expect.stringContaining("Sun")]);
    await waiting.waitFor({ state: "detached" });

    // A later write waits again until the turn ends, then shows by itself.
    await answer(page, "Scene", { result: { scene: LATER } });
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await waiting.waitFor();
    expect(await rows(page)).toHaveLength(2);
    await emit(page, "agent:event", { kind: "done", id: "x" });
    await expect.poll(() => drawnVersion(page)).toBe("2");
    await expect.poll(() => rows(page)).toHaveLength(3);
    await waiting.waitFor({ state: "detached" });
    await close();
  });

  it("shows the turn's changes at once with Watch live on", async () => {
    const opened = await newPage(env.browser, {
      viewport: { width: 1440, height: 900 },
      storage: { "lumarel.watchLive": "1" },
      stub: {
        answers: {
          OpenProject: { result: { project: PROJECT, designs: [D1], assets: [] } },
          AgentStatus: { result: { state: "ready" } },
          LiveURL: { result: env.servers.liveURL(`board${++keys}`, "d") },
          Scene: { result: { scene: BEFORE } },
        },
      },
    });
    const { page } = opened;
    await page.goto(env.servers.base + "/lumarel?p=p1");
    await expect.poll(() => rows(page)).toHaveLength(1);
    await emit(page, "agent:event", { kind: "user", id: "u1" });
    await answer(page, "Scene", { result: { scene: AFTER } });
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await expect.poll(() => drawnVersion(page)).toBe("1");
    await expect.poll(() => rows(page)).toHaveLength(2);
    expect(await page.getByText("Tamsel has changes waiting", { exact: false }).count()).toBe(0);
    await opened.close();
  });
});

describe("the board", () => {
  it("puts a clicked design on screen, picks several with Shift, and sends one prompt to the picked designs", async () => {
    const { page, close } = await openBoard([D1, D2]);
    expect(await onScreen(page)).toBe("d1");
    // A drag that starts on another design is the canvas's, not a click.
    const [x, y] = await centreOf(page, '.board-design[data-design="d2"]');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 60, y + 40, { steps: 4 });
    await page.mouse.up();
    await idle(page);
    expect(await onScreen(page)).toBe("d1");

    await page.mouse.click(x, y);
    await expect.poll(() => onScreen(page)).toBe("d2");
    expect(await page.locator(".board-design[data-picked]").count()).toBe(0);

    await page.keyboard.down("Shift");
    await page.mouse.click(...(await centreOf(page, '.board-design[data-design="d1"]')));
    await page.keyboard.up("Shift");
    await page.locator('.board-design[data-design="d1"][data-picked]').waitFor();
    expect(await page.locator(".board-design-ring[data-picked]").count()).toBe(1);
    expect(await onScreen(page)).toBe("d2");

    await page.getByRole("button", { name: "Design", exact: true }).click();
    await page.getByRole("textbox", { name: "Message to Tamsel" }).fill("Bolder");
    await page.keyboard.press("Enter");
    const [sent] = await waitForCalls(page, "Send");
    expect(sent.args).toEqual(["p1", "d2", { text: "Bolder", images: [], layerIds: [], mode: "creative", designIds: ["d2", "d1"] }]);

    // Shift-click again takes it out: one design picked sends none.
    await page.keyboard.down("Shift");
    await page.mouse.click(...(await centreOf(page, '.board-design[data-design="d1"]')));
    await page.keyboard.up("Shift");
    await page.locator(".board-design-ring[data-picked]").waitFor({ state: "detached" });
    expect(await page.locator(".board-design[data-picked]").count()).toBe(0);
    await close();
  });

  it("counts the design on screen as picked once the project opens: a first selection brings the design tab forward and the composer says what changes", async () => {
    const { page, close } = await openBoard([D1, D2]);
    const designTab = page.getByRole("tab", { name: "Design" });
    expect(await designTab.getAttribute("aria-selected")).toBe("false");
    await page.locator(".layer-row", { hasText: "Old headline" }).click();
    await expect.poll(() => designTab.getAttribute("aria-selected")).toBe("true");
    await page.getByRole("button", { name: "Design", exact: true }).click();
    expect(await page.locator(".chip.changing .chip-names").innerText()).toBe("Old headline");
    expect(await calls(page, "Send")).toEqual([]);
    await close();
  });
});
