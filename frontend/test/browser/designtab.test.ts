// The design tab's selection sections, the cut-out styles, the curves per
// channel and the whole-board fit, in chromium against the stub bridge.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { calls, newPage, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";

const env = withBrowser();

const PROJECT = { id: "p1", name: "Spring sale", path: "/x", format: "feed", width: 1080, height: 1440, designs: 1, updatedAt: "", openedAt: "" };
const D1 = { id: "d1", name: "Launch", width: 1080, height: 1440, frames: 1, format: "feed", layers: [] };
const D2 = { ...D1, id: "d2", name: "Teaser" };
const font = (family: string) => ({ family, source: "google", weights: [], files: [], status: "installed" });
const BRAND = { name: "Acme", colors: [{ role: "ink", hex: "#111111" }], fonts: { head: font("Anton"), text: font("Inter") }, logo: {} };

let keys = 0;

type Answers = Record<string, Answer | Answer[]>;
type Edit = { op: string; id: string; patch: Record<string, unknown> };

// open: the design page with these designs and this scene for each, the
// frames on the live test server (each reports the layer "h1").
async function open(scene: unknown, opts: { designs?: unknown[]; answers?: Answers; assets?: unknown[] } = {}): Promise<{ page: Page; close(): Promise<void> }> {
  const designs = opts.designs ?? [D1];
  const key = `designtab${++keys}`;
  const opened = await newPage(env.browser, {
    viewport: { width: 1440, height: 900 },
    stub: {
      answers: {
        OpenProject: { result: { project: PROJECT, designs, assets: opts.assets ?? [] } },
        AgentStatus: { result: { state: "ready" } },
        LiveURL: designs.map((d) => ({ result: env.servers.liveURL(key, (d as { id: string }).id) })),
        Designs: { result: designs },
        Brand: { result: BRAND },
        Scene: { result: { scene } },
        EditScene: { result: { before: "{}", scene } },
        ...opts.answers,
      },
    },
  });
  await opened.page.goto(env.servers.base + "/lumarel?p=p1");
  return opened;
}

async function select(page: Page, name: RegExp): Promise<void> {
  await page.getByRole("treeitem", { name }).locator(".layer-name").click();
  await page.getByRole("tab", { name: "Design" }).click();
}

const edits = async (page: Page, n: number) => (await waitForCalls(page, "EditScene", n)).map((c) => [c.args[1], c.args[2]] as [string, Edit[]]);

describe("design tab: typography, properties and layout", () => {
  const SCENE = {
    v: 1,
    canvas: { w: 1080, h: 1440 },
    layers: [
      { id: "h1", name: "Title", type: "kit:Headline", props: { text: "Hi", upper: false, leading: 0.95, ink: "brand.ink" } },
      {
        id: "g",
        name: "Row",
        type: "group",
        frame: { x: 0, y: 0, w: 600, h: 100 },
        children: [
          { id: "a", type: "kit:Shape", frame: { x: 0, y: 0, w: 100, h: 100 } },
          { id: "c", type: "kit:Shape", frame: { x: 360, y: 0, w: 100, h: 100 } },
          { id: "b", type: "kit:Shape", frame: { x: 130, y: 0, w: 100, h: 100 } },
        ],
      },
    ],
  };

  it("picks a brand font, and changes raw properties with one patch each", async () => {
    const { page, close } = await open(SCENE);
    await select(page, /Title/);
    const fontField = page.getByLabel("Font", { exact: true });
    await fontField.waitFor();
    expect(await fontField.locator("option").allTextContents()).toEqual(["Default", "Anton", "Inter"]);
    await fontField.selectOption("Inter");
    await waitForCalls(page, "EditScene");
    // Texts, switches and numbers the sections above don't show.
    // Switches show the scene's value, so they stay as they were: the stub's
    // scene does not change.
    await page.getByLabel("upper", { exact: true }).click();
    await waitForCalls(page, "EditScene", 2);
    await page.getByLabel("leading", { exact: true }).fill("1.1");
    await page.getByLabel("leading", { exact: true }).press("Enter");
    await waitForCalls(page, "EditScene", 3);
    await page.getByLabel("text", { exact: true }).fill("Hello");
    await page.getByLabel("text", { exact: true }).press("Enter");
    expect(await edits(page, 4)).toEqual([
      ["d1", [{ op: "patch", id: "h1", patch: { props: { font: "Inter" } } }]],
      ["d1", [{ op: "patch", id: "h1", patch: { props: { upper: true } } }]],
      ["d1", [{ op: "patch", id: "h1", patch: { props: { leading: 1.1 } } }]],
      ["d1", [{ op: "patch", id: "h1", patch: { props: { text: "Hello" } } }]],
    ]);
    // The colour prop gets the colour field, which marks brand tokens.
    expect(await page.getByRole("button", { name: "ink", exact: true }).textContent()).toContain("Ink");
    await close();
  });

  it("a free group becomes a row spaced as its children are", async () => {
    const { page, close } = await open(SCENE);
    await select(page, /Row/);
    await page.getByText("Freeform", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Horizontal layout" }).click();
    // Gaps of 30 and 130 between the children in place order.
    expect(await edits(page, 1)).toEqual([["d1", [{ op: "patch", id: "g", patch: { props: { layout: { dir: "row", gap: 80, pad: 0, align: "start" } } } }]]]);
    await close();
  });
});

describe("also change on other posters", () => {
  const SCENE = { v: 1, canvas: { w: 1080, h: 1440 }, layers: [{ id: "h1", name: "Title", type: "kit:Headline", props: { text: "Hi" } }] };

  it("offers the switch when another poster has the same layer, and then writes there too", async () => {
    const { page, close } = await open(SCENE, { designs: [D1, D2] });
    await page.locator('.board-design[data-design="d2"] iframe').first().waitFor();
    await select(page, /Title/);
    const also = page.getByRole("switch", { name: "Also change on 1 other poster" });
    await also.waitFor();
    // The header names the kind in words, not the renderer's type.
    expect(await page.locator(".design-tab-head .kind").textContent()).toBe("Headline");
    // Off: the change stays on this poster.
    await page.getByLabel("Font", { exact: true }).selectOption("Anton");
    await waitForCalls(page, "EditScene");
    await also.click();
    expect(await also.getAttribute("aria-checked")).toBe("true");
    await page.getByLabel("Font", { exact: true }).selectOption("Inter");
    const all = await edits(page, 3);
    const font = (f: string) => [{ op: "patch", id: "h1", patch: { props: { font: f } } }];
    expect(all[0]).toEqual(["d1", font("Anton")]);
    expect(all.slice(1).sort()).toEqual([["d1", font("Inter")], ["d2", font("Inter")]]);
    await close();
  });
});

describe("photo tools: cut-out styles and curves per channel", () => {
  const ASSET = { id: "assets/beach.jpg", name: "beach.jpg", path: "/home/me/Launch.lumarel/assets/beach.jpg", kind: "image", preflight: { ok: true, issues: [] } };
  const photo = (fx: unknown[]) => ({ v: 1, canvas: { w: 1080, h: 1440 }, layers: [{ id: "pic", name: "Beach", type: "image", props: { src: "assets/beach.jpg", fx } }] });
  const fxOf = (e: [string, Edit[]]) => (e[1][0].patch.props as { fx: unknown[] }).fx;

  it("a cut-out photo toggles its styles after the cut", async () => {
    const { page, close } = await open(photo([{ type: "subject" }, { type: "grade", exposure: 0.5 }]), { assets: [ASSET] });
    await select(page, /Beach/);
    const glow = page.getByRole("checkbox", { name: "Glow" });
    await glow.scrollIntoViewIfNeeded();
    expect(await page.getByRole("button", { name: "Bring the background back" }).count()).toBe(1);
    await glow.click();
    expect(fxOf((await edits(page, 1))[0])).toEqual([{ type: "subject" }, { type: "glow" }, { type: "grade", exposure: 0.5 }]);
    await close();
  });

  it("the red curve is written as the r list of the curves step; Reset curves takes the step out", async () => {
    const { page, close } = await open(photo([{ type: "curves", rgb: [[0, 0.1], [1, 0.9]] }, { type: "blur", radius: 4 }]), { assets: [ASSET] });
    await select(page, /Beach/);
    await page.getByRole("button", { name: "R", exact: true }).click();
    const curves = page.getByRole("img", { name: "Curves" });
    await curves.scrollIntoViewIfNeeded();
    const box = (await curves.boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.25);
    const [first] = await edits(page, 1);
    const [step, ...rest] = fxOf(first) as { type: string; rgb: number[][]; r: number[][] }[];
    expect(rest).toEqual([{ type: "blur", radius: 4 }]);
    expect(step.rgb).toEqual([[0, 0.1], [1, 0.9]]);
    expect(step.r).toHaveLength(1);
    expect(step.r[0][0]).toBeCloseTo(0.5, 1);
    expect(step.r[0][1]).toBeCloseTo(0.75, 1);
    await page.getByRole("button", { name: "Reset curves" }).click();
    const [, reset] = await edits(page, 2);
    expect(fxOf(reset)).toEqual([{ type: "blur", radius: 4 }]);
    await close();
  });
});

describe("fit", () => {
  it("Fit shows the whole board; Shift+2 the design on screen", async () => {
    const SCENE = { v: 1, canvas: { w: 1080, h: 1440 }, layers: [] };
    const { page, close } = await open(SCENE, { designs: [D1, D2] });
    const other = page.locator('.board-design[data-design="d2"]');
    await other.waitFor();
    const canvas = (await page.locator(".canvas").boundingBox())!;
    const zoomText = async () => (await page.getByRole("button", { name: "Zoom" }).textContent())!.trim();
    // Two 1080 px designs 160 apart: the board is 2320 x 1440.
    await page.waitForFunction(() => !!document.querySelector(".board")?.getBoundingClientRect().width);
    const mine = (await page.locator(".board").boundingBox())!;
    const theirs = (await other.boundingBox())!;
    const z = mine.width / 1080;
    expect(theirs.x - mine.x).toBeCloseTo(1240 * z, 0);
    // The board is centred in the area between the panels.
    const left = (await page.locator("aside.panel.left").boundingBox())!;
    const right = (await page.locator("aside.panel.right").boundingBox())!;
    expect(mine.x - (left.x + left.width)).toBeCloseTo(right.x - (theirs.x + theirs.width), 0);
    expect(mine.x).toBeGreaterThan(left.x + left.width);
    expect(mine.y).toBeGreaterThanOrEqual(canvas.y);
    const fitZoom = await zoomText();
    expect(fitZoom).toBe(`${Math.round(z * 100)}%`);

    await page.keyboard.press("Shift+Digit2");
    await page.waitForFunction((before) => document.querySelector(".zoom-trigger")?.textContent?.trim() !== before, fitZoom);
    const closer = (await page.locator(".board").boundingBox())!;
    expect(closer.width).toBeGreaterThan(mine.width);
    await close();
  });
});
