// The side panels on the design page in chromium against the stub bridge.
import { area, runOps } from "@lumarel/kit";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { answer, calls, idle, newPage, settle, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";

const env = withBrowser();

const PROJECT = { id: "p1", name: "Spring sale", path: "/x", format: "feed", width: 1080, height: 1440, designs: 1, updatedAt: "", openedAt: "" };
const DESIGN = { id: "d1", name: "Launch", width: 1080, height: 1440, frames: 1, format: "feed", layers: [] };
const BRAND = { name: "Acme", colors: [{ role: "ink", hex: "#111111" }, { role: "paper", hex: "#FAFAFA" }, { role: "colour1", hex: "#ff0000" }], fonts: {}, logo: {} };
const SCENE = { v: 1, canvas: { w: 1080, h: 1440 }, theme: { ground: "brand.paper", fg: "brand.ink" }, layers: [{ id: "h1", type: "kit:Headline", props: { text: "Hi" } }] };
// What the agent wrote after the page first read the scene.
const AGENT_SCENE = { ...SCENE, layers: [...SCENE.layers, { id: "agent-1", type: "kit:Sub", props: { text: "new" } }] };

let keys = 0;

type Answers = Record<string, Answer | Answer[]>;

// openPage opens the design page of project p1 with one design, its frame
// on the live test server, and these answers over the common ones.
async function openPage(answers: Answers, assets: unknown[] = []): Promise<{ page: Page; close(): Promise<void> }> {
  const opened = await newPage(env.browser, {
    viewport: { width: 1440, height: 900 },
    stub: {
      answers: {
        OpenProject: { result: { project: PROJECT, designs: [DESIGN], assets } },
        AgentStatus: { result: { state: "ready" } },
        LiveURL: { result: env.servers.liveURL(`panels${++keys}`, "d1") },
        Designs: { result: [DESIGN] },
        ...answers,
      },
    },
  });
  await opened.page.goto(env.servers.base + "/lumarel?p=p1");
  return opened;
}

async function openDesignTab(answers: Answers = {}): Promise<{ page: Page; close(): Promise<void> }> {
  const opened = await openPage({
    Brand: { result: BRAND },
    SetBrandColor: { result: { ...BRAND, colors: [...BRAND.colors, { role: "colour2", hex: "#12abef" }] } },
    Scene: [{ result: { scene: SCENE } }, { result: { scene: AGENT_SCENE } }],
    EditScene: { result: { before: "{}", scene: AGENT_SCENE } },
    ...answers,
  });
  await opened.page.getByRole("tab", { name: "Design" }).click();
  await opened.page.getByRole("heading", { name: "Launch" }).waitFor();
  return opened;
}

async function pickCustom(page: Page, field: string, hex: string): Promise<void> {
  await page.getByRole("button", { name: field, exact: true }).click();
  await page.getByRole("button", { name: "Custom colour" }).click();
  await page.getByLabel("Hex").fill(hex);
  await page.getByRole("button", { name: "Use this colour" }).click();
}

const setScenes = async (page: Page) => (await calls(page, "EditScene")).map((c) => (c.args[2] as { op: string; scene: Record<string, unknown> }[])[0]);

describe("design tab without a selection", () => {
  it("adds a new custom colour to the brand as the first free role and writes its token over the scene read again", async () => {
    const { page, close } = await openDesignTab();
    expect(await page.getByText("Frame · feed").count()).toBe(1);
    await pickCustom(page, "Background", "12ABEF");
    await page.getByRole("dialog", { name: "Add to brand?" }).waitFor();
    await page.getByRole("button", { name: "Add", exact: true }).click();
    const brand = await waitForCalls(page, "SetBrandColor");
    expect(brand.map((c) => c.args)).toEqual([["p1", "colour2", "#12abef"]]);
    await waitForCalls(page, "EditScene");
    const [op] = await setScenes(page);
    expect(op.op).toBe("set");
    // The agent's layer written meanwhile survives: the scene was read again.
    expect(op.scene).toEqual({ ...AGENT_SCENE, theme: { ground: "brand.colour2", fg: "brand.ink" } });
    const recent = await page.evaluate(() => localStorage.getItem("lumarel.recentColors"));
    expect(JSON.parse(recent!)).toEqual(["#12abef"]);
    await close();
  });

  it("a brand that refuses the colour shows why and writes nothing", async () => {
    const { page, close } = await openDesignTab({ SetBrandColor: { error: "The brand file is not writable." } });
    await pickCustom(page, "Background", "12abef");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByText("The brand file is not writable.").waitFor();
    expect(await calls(page, "EditScene")).toHaveLength(0);
    await close();
  });

  it.each([
    { name: "a custom colour equal to a brand colour is stored as that token", hex: "FF0000", button: null, ground: "brand.colour1", brandCalls: 0 },
    { name: "'Just here' keeps the hex value", hex: "0a0b0c", button: "Just here", ground: "#0a0b0c", brandCalls: 0 },
  ])("$name", async ({ hex, button, ground, brandCalls }) => {
    const { page, close } = await openDesignTab();
    await pickCustom(page, "Background", hex);
    if (button) await page.getByRole("button", { name: button }).click();
    await waitForCalls(page, "EditScene");
    const [op] = await setScenes(page);
    expect((op.scene.theme as Record<string, unknown>).ground).toBe(ground);
    expect(await calls(page, "SetBrandColor")).toHaveLength(brandCalls);
    await close();
  });

  it("a brand swatch writes its token; Default removes the value; the board place is stored whole and at least 0", async () => {
    const { page, close } = await openDesignTab({
      Scene: { result: { scene: SCENE } },
      SetBoardAt: { result: null },
    });
    await page.getByRole("button", { name: "Text", exact: true }).click();
    await page.getByRole("button", { name: "Paper" }).click();
    await waitForCalls(page, "EditScene");
    await page.getByRole("button", { name: "Accent", exact: true }).click();
    await page.getByRole("button", { name: "Default" }).click();
    await waitForCalls(page, "EditScene", 2);
    const ops = await setScenes(page);
    expect(ops.map((o) => o.scene.theme)).toEqual([
      { ground: "brand.paper", fg: "brand.paper" },
      { ground: "brand.paper", fg: "brand.ink" },
    ]);
    await page.getByLabel("X", { exact: true }).fill("-40.6");
    await page.getByLabel("X", { exact: true }).press("Enter");
    expect((await waitForCalls(page, "SetBoardAt")).map((c) => c.args)).toEqual([["p1", "d1", 0, 0]]);
    await close();
  });

  it("lines its links up with the section, not in the middle of the panel", async () => {
    const { page, close } = await openDesignTab();
    const section = page.locator(".panel-section", { has: page.getByRole("heading", { name: "Selection colours" }) });
    // Where the words start, as the person sees them.
    const textLeft = (el: Element) => {
      const r = document.createRange();
      r.selectNodeContents(el);
      return r.getBoundingClientRect().left;
    };
    const heading = await section.getByRole("heading").evaluate(textLeft);
    const link = await section.getByRole("button", { name: "Edit brand" }).evaluate(textLeft);
    expect(Math.abs(link - heading)).toBeLessThan(2);
    await close();
  });

  it("is disabled while the agent works on this poster", async () => {
    const { page, close } = await openDesignTab();
    await page.evaluate(() => window.__stub.emit("agent:event", { kind: "user", id: "u1", text: "go" }));
    await page.getByText("Tamsel is working on this poster.").waitFor();
    expect(await page.getByLabel("Opacity").isDisabled()).toBe(true);
    await close();
  });
});

describe("layers tab", () => {
  const TREE = {
    ...SCENE,
    layers: [
      { id: "h1", name: "Title", type: "kit:Headline", props: {} },
      { id: "g", name: "Card", type: "group", props: { component: "badge" }, children: [{ id: "g--pic", name: "Pic", type: "image" }] },
      { id: "s1", name: "Sub", type: "kit:Sub", locked: true },
    ],
  };
  const NEWER = { ...TREE, layers: [...TREE.layers, { id: "agent-2", name: "Agent's", type: "kit:Body" }] };

  async function openLayers(): Promise<{ page: Page; close(): Promise<void> }> {
    const opened = await openPage({
      Scene: [{ result: { scene: TREE } }, { result: { scene: NEWER } }],
      EditScene: { result: { before: "{}", scene: NEWER } },
    });
    await opened.page.getByRole("treeitem", { name: /Title/ }).waitFor();
    return opened;
  }

  it("renames, hides and unlocks with patches, and a blank name keeps the old one", async () => {
    const { page, close } = await openLayers();
    const rows = page.getByRole("treeitem");
    expect(await rows.evaluateAll((els) => els.map((e) => [e.querySelector(".layer-name")?.textContent, (e as HTMLElement).style.paddingLeft]))).toEqual([
      ["Title", "8px"],
      ["Card", "8px"],
      ["Pic", "22px"],
      ["Sub", "8px"],
    ]);
    await page.getByRole("treeitem", { name: /Title/ }).locator(".layer-name").dblclick();
    await page.getByLabel("Layer name").fill("  ");
    await page.getByLabel("Layer name").press("Enter");
    await page.getByRole("treeitem", { name: /Title/ }).locator(".layer-name").dblclick();
    await page.getByLabel("Layer name").fill("  Big title ");
    await page.getByLabel("Layer name").press("Enter");
    await waitForCalls(page, "EditScene");
    await page.getByRole("treeitem", { name: /Sub/ }).getByRole("button", { name: "Unlock" }).click();
    // Row buttons show on hover, or when on.
    await page.getByRole("treeitem", { name: /Pic/ }).hover();
    await page.getByRole("treeitem", { name: /Pic/ }).getByRole("button", { name: "Hide" }).click();
    const edits = await waitForCalls(page, "EditScene", 3);
    expect(edits.map((c) => c.args[2])).toEqual([
      [{ op: "patch", id: "h1", patch: { name: "Big title" } }],
      [{ op: "patch", id: "s1", patch: { locked: null } }],
      [{ op: "patch", id: "g--pic", patch: { hidden: true } }],
    ]);
    await close();
  });

  it("a drag into a group sends the whole scene as read again, with the move applied to it", async () => {
    const { page, close } = await openLayers();
    await page.getByRole("treeitem", { name: /Title/ }).dragTo(page.getByRole("treeitem", { name: /Card/ }));
    const [call] = await waitForCalls(page, "EditScene");
    const [op] = call.args[2] as { op: string; scene: { layers: { id: string; children?: { id: string }[] }[] } }[];
    expect(op.op).toBe("set");
    expect(op.scene.layers.map((l) => [l.id, l.children?.map((c) => c.id)])).toEqual([
      ["g", ["h1", "g--pic"]],
      ["s1", undefined],
      ["agent-2", undefined],
    ]);
    await close();
  });
});

// The panels read the scene again after their own edit; meanwhile they show
// what the edit wrote, never the scene from before it.
describe("while the scene is read again after an edit", () => {
  const PHOTO = { id: "pic", name: "Beach", type: "image", props: { src: "assets/beach.jpg" } };
  const BEFORE = { ...SCENE, layers: [PHOTO] };
  const ASSET = { id: "assets/beach.jpg", name: "beach.jpg", path: "/x/assets/beach.jpg", kind: "image", preflight: { ok: true, issues: [] } };
  const row = (page: Page) => page.getByRole("treeitem", { name: /Beach/ });

  it.each([
    {
      name: "a hidden layer's row offers Show",
      act: async (page: Page) => {
        await row(page).hover();
        await row(page).getByRole("button", { name: "Hide" }).click();
      },
      written: { ...PHOTO, hidden: true },
      read: (page: Page) => row(page).locator(".row-button").allTextContents(),
      shown: ["Lock", "Show"],
    },
    {
      name: "a released Adjust slider keeps its value",
      act: async (page: Page) => {
        await row(page).locator(".layer-name").click();
        await page.getByRole("tab", { name: "Design" }).click();
        await page.getByRole("slider", { name: "Exposure" }).focus();
        await page.keyboard.press("ArrowRight");
      },
      written: { ...PHOTO, props: { ...PHOTO.props, fx: [{ type: "grade", exposure: 0.05 }] } },
      read: (page: Page) => page.getByRole("slider", { name: "Exposure" }).inputValue(),
      shown: "0.05",
    },
  ])("$name", async ({ act, written, read, shown }) => {
    const { page, close } = await openPage({ Scene: { result: { scene: BEFORE } }, EditScene: { pending: true } }, [ASSET]);
    await row(page).waitFor();
    await act(page);
    await waitForCalls(page, "EditScene");
    const reads = (await calls(page, "Scene")).length;
    await answer(page, "Scene", { pending: true });
    await settle(page, "EditScene", { result: { before: "{}", scene: { ...BEFORE, layers: [written] } } });
    await waitForCalls(page, "Scene", reads + 1);
    await idle(page);
    expect(await read(page)).toEqual(shown);
    await close();
  });
});

describe("assets tab", () => {
  const REQ = { id: "r1", title: "Your logo", detail: "A transparent PNG", kind: "logo", requirements: {}, status: "open", file: "" };
  const PHOTO = { id: "assets/photos/beach.jpg", name: "beach.jpg", path: "/home/me/Launch.lumarel/assets/photos/beach.jpg", kind: "image", preflight: { ok: true, issues: [] } };
  const MINE = { id: "assets/me.png", name: "me.png", path: "/home/me/Launch.lumarel/assets/me.png", kind: "image", preflight: { ok: false, issues: ["Too small"] } };

  async function openAssets(answers: Answers = {}): Promise<{ page: Page; close(): Promise<void> }> {
    const opened = await openPage({
      Scene: { result: { scene: SCENE } },
      Requests: [{ result: [REQ] }, { result: [{ ...REQ, status: "filled" }] }],
      Assets: { result: [PHOTO, MINE] },
      ...answers,
    });
    await opened.page.getByRole("tab", { name: "Assets" }).click();
    await opened.page.getByText("Your logo").waitFor();
    return opened;
  }

  it("a file dropped on a request fills it, then both lists are read again", async () => {
    const { page, close } = await openAssets({ FillRequest: { result: { ok: true, asset: { ...MINE, id: "assets/logo.png", name: "logo.png", path: "/home/me/Launch.lumarel/assets/logo.png" }, issues: [] } } });
    const box = (await page.locator('[data-drop="req:r1"]').boundingBox())!;
    await page.evaluate(([x, y]) => window.__stub.drop(x, y, ["/home/me/logo.png"]), [box.x + box.width / 2, box.y + box.height / 2]);
    expect((await waitForCalls(page, "FillRequest")).map((c) => c.args)).toEqual([["p1", "r1", "/home/me/logo.png"]]);
    await waitForCalls(page, "Requests", 2);
    await waitForCalls(page, "Assets", 2);
    await page.getByText("Your logo").waitFor({ state: "detached" });
    await close();
  });

  it("a refused fill shows the error as the card's only issue", async () => {
    const { page, close } = await openAssets({ FillRequest: { error: "That file is not a picture." }, Requests: { result: [REQ] } });
    await page.getByRole("button", { name: "Upload" }).first().click();
    expect((await waitForCalls(page, "FillRequest")).map((c) => c.args)).toEqual([["p1", "r1", ""]]);
    await page.getByText("That file is not a picture.").waitFor();
    await close();
  });

  it("an upload that fails says why, with a sentence of its own when the back end gives none, until one succeeds", async () => {
    const SEA = { ...MINE, id: "assets/sea.png", name: "sea.png", path: "/home/me/Launch.lumarel/assets/sea.png" };
    const { page, close } = await openAssets({ UploadAssets: [{ error: "sea.tif: not a picture this app reads" }, { error: "" }, { result: [SEA] }] });
    const upload = page.locator(".asset-upload").getByRole("button", { name: "Upload" });
    const alert = page.locator(".assets-tab").getByRole("alert");
    for (const [n, shown] of [
      [1, "sea.tif: not a picture this app reads"],
      [2, "Couldn't upload the files."],
    ] as const) {
      await upload.click();
      await waitForCalls(page, "UploadAssets", n);
      await expect.poll(() => alert.textContent()).toBe(shown);
    }
    await upload.click();
    await page.getByText("sea.png", { exact: true }).waitFor();
    expect(await alert.count()).toBe(0);
    await close();
  });

  it("marks stand-ins, asks Tamsel with the draft, and removes with the uses sentence or the failure", async () => {
    const { page, close } = await openAssets({ AssetUses: { result: ["d1", "d2"] }, DeleteAsset: { error: "" } });
    expect(await page.getByText("Stand-in").getAttribute("title")).toBe("A stock photo Tamsel picked. Swap in your own before you publish.");
    expect(await page.getByText("Check").getAttribute("title")).toBe("Too small");
    await page.getByRole("button", { name: "Remove me.png" }).click();
    await page.getByText("Used on d1, d2. Those designs will show a missing image until you replace it.").waitFor();
    await page.getByRole("button", { name: "Remove file" }).click();
    await page.getByText("Couldn't remove the file.").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Ask Tamsel" }).first().click();
    await page.getByRole("tab", { name: "Tamsel", selected: true }).waitFor();
    expect(await page.locator("textarea").first().inputValue()).toBe('Put my photo "beach.jpg" on this poster');
    await close();
  });
});

describe("brand tab", () => {
  const FONTS = { head: { family: "Inter", source: "google", weights: [400], files: [], status: "installed" }, text: { family: "Mine", source: "upload", weights: [400], files: [{ file: "fonts/mine.woff2", weight: 400, style: "normal", unicodeRange: "" }], status: "installed" } };
  const FAMILIES = [{ family: "Roboto", category: "display", weights: [400] }, { family: "Noto Serif", category: "serif", weights: [400] }];

  it("edits a colour, picks fonts, and reads the brand again when it changes", async () => {
    const opened = await openPage({
      Scene: { result: { scene: SCENE } },
      Brand: { result: { ...BRAND, fonts: FONTS } },
      SetBrandColor: { result: { ...BRAND, fonts: FONTS } },
      FontFamilies: { result: FAMILIES },
      SetBrandFont: { result: { ...BRAND, fonts: FONTS } },
    });
    const page = opened.page;
    await page.getByRole("tab", { name: "Brand" }).click();
    await page.getByText("Uploaded, 1 file").waitFor();
    expect(await page.getByText("Google Fonts", { exact: true }).count()).toBe(1);
    await page.getByRole("button", { name: "Edit Ink" }).click();
    await page.getByRole("dialog", { name: "Edit Ink" }).getByLabel("Hex").fill("#ABC");
    await page.getByRole("button", { name: "Save" }).click();
    expect((await waitForCalls(page, "SetBrandColor")).map((c) => c.args)).toEqual([["p1", "ink", "#aabbcc"]]);
    await page.getByRole("button", { name: /Inter/ }).click();
    await page.getByPlaceholder("Search 2 Google Fonts").fill("serif");
    await page.getByPlaceholder("Search 2 Google Fonts").press("Enter");
    await page.getByRole("button", { name: /Mine/ }).click();
    await page.getByLabel("Search fonts").fill("Fancy");
    await page.getByRole("button", { name: "Use “Fancy”" }).click();
    expect((await waitForCalls(page, "SetBrandFont", 2)).map((c) => c.args)).toEqual([
      ["p1", "head", "Noto Serif"],
      ["p1", "text", "Fancy"],
    ]);
    expect(await calls(page, "FontFamilies")).toHaveLength(1);
    const reads = (await calls(page, "Brand")).length;
    await page.evaluate(() => window.__stub.emit("brand:changed", { projectId: "p1" }));
    await waitForCalls(page, "Brand", reads + 1);
    await opened.close();
  });
});

describe("photo tools", () => {
  const PHOTO_SCENE = { ...SCENE, layers: [{ id: "pic", name: "Beach", type: "image", props: { src: "assets/beach.jpg", fx: [{ type: "blur", radius: 4 }] } }] };
  const ASSET = { id: "assets/beach.jpg", name: "beach.jpg", path: "/home/me/Launch.lumarel/assets/beach.jpg", kind: "image", preflight: { ok: true, issues: [] } };

  async function openPhoto(answers: Answers = {}, before?: (page: Page) => Promise<unknown>): Promise<{ page: Page; close(): Promise<void> }> {
    const opened = await openPage(
      {
        Scene: { result: { scene: PHOTO_SCENE } },
        EditScene: { result: { before: "{}", scene: PHOTO_SCENE } },
        ...answers,
      },
      [ASSET],
    );
    const page = opened.page;
    await page.locator("iframe.poster-frame[data-shown]").first().waitFor();
    await before?.(page);
    await page.getByRole("treeitem", { name: /Beach/ }).locator(".layer-name").click();
    await page.getByRole("tab", { name: "Design" }).click();
    await page.getByRole("slider", { name: "Exposure" }).waitFor();
    return opened;
  }

  it("look tiles and the levels histogram show the photo with its recipe; a tile and a curve point write fx", async () => {
    const LEVELS = { type: "levels", gamma: 1.2 };
    const scene = { ...SCENE, layers: [{ id: "pic", name: "Beach", type: "image", props: { src: "assets/beach.jpg", fx: [{ type: "blur", radius: 4 }, LEVELS] } }] };
    const asked: URL[] = [];
    const { page, close } = await openPhoto({ Scene: { result: { scene } }, EditScene: { result: { before: "{}", scene } } }, (p) =>
      p.route("**/files/p1/assets/beach.jpg*", (route) => {
        asked.push(new URL(route.request().url()));
        return route.fulfill({ contentType: "image/svg+xml", body: '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"><rect width="2" height="2"/><rect x="2" width="2" height="2" fill="#fff"/></svg>' });
      }),
    );
    // The histogram gets the picture before the levels step, 256 px.
    const hist = page.getByLabel("Histogram");
    await hist.scrollIntoViewIfNeeded();
    await page.locator(".histogram[data-drawn]").waitFor();
    expect(await hist.getAttribute("data-drawn")).toBe("8");
    const histUrl = asked.find((u) => u.searchParams.get("fxw") === "256")!;
    expect(JSON.parse(histUrl.searchParams.get("fx")!)).toEqual([{ type: "blur", radius: 4 }]);

    const tile = page.getByRole("button", { name: "matte" });
    await tile.scrollIntoViewIfNeeded();
    const src = new URL((await tile.locator("img").getAttribute("src"))!, "http://x");
    expect(src.searchParams.get("fxw")).toBe("160");
    expect(JSON.parse(src.searchParams.get("fx")!)).toEqual([{ type: "blur", radius: 4 }, LEVELS, { type: "look", name: "matte" }]);
    await tile.click();
    const [look] = await waitForCalls(page, "EditScene");
    expect(look.args[2]).toEqual([{ op: "patch", id: "pic", patch: { props: { fx: [{ type: "blur", radius: 4 }, LEVELS, { type: "look", name: "matte" }] } } }]);

    const curves = page.getByRole("img", { name: "Curves" });
    await curves.scrollIntoViewIfNeeded();
    const box = (await curves.boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.25);
    const [, curve] = await waitForCalls(page, "EditScene", 2);
    const [op] = curve.args[2] as { patch: { props: { fx: { type: string; rgb?: number[][] }[] } } }[];
    const [first, ...rest] = op.patch.props.fx;
    expect(rest).toEqual([{ type: "blur", radius: 4 }, LEVELS]);
    expect(first.type).toBe("curves");
    expect(first.rgb).toHaveLength(1);
    expect(first.rgb![0][0]).toBeCloseTo(0.25, 1);
    expect(first.rgb![0][1]).toBeCloseTo(0.75, 1);
    await close();
  });

  it("a slider drag previews once, after the last move, and writes fx on release", async () => {
    const { page, close } = await openPhoto();
    const el = await page.locator("iframe.poster-frame[data-shown]").first().elementHandle();
    const frame = (await el!.contentFrame())!;
    await frame.waitForFunction(() => (window as unknown as { __received?: unknown[] }).__received !== undefined);
    const previews = () => frame.evaluate(() => (window as unknown as { __received: { type: string; edits?: unknown[] }[] }).__received.filter((m) => m.type === "lumarel:preview"));
    await page.getByRole("slider", { name: "Exposure" }).scrollIntoViewIfNeeded();
    const box = (await page.getByRole("slider", { name: "Exposure" }).boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    // Moves in one burst: the preview waits until they stop. The page's
    // clock stands still during the moves, so a loaded machine's gaps
    // between them cannot count as pauses.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width / 2 + i * 6, y);
    expect(await previews()).toHaveLength(0);
    await page.clock.runFor(121); // just past the 120 ms quiet period
    await page.clock.resume();
    await frame.waitForFunction(() => (window as unknown as { __received: { type: string }[] }).__received.some((m) => m.type === "lumarel:preview"));
    await page.mouse.up();
    const [call] = await waitForCalls(page, "EditScene");
    const [op] = call.args[2] as { op: string; id: string; patch: { props: { fx: { type: string; exposure?: number }[] } } }[];
    expect(op.op).toBe("patch");
    expect(op.id).toBe("pic");
    const fx = op.patch.props.fx;
    expect(fx[0]).toEqual({ type: "blur", radius: 4 });
    expect(fx[1].type).toBe("grade");
    expect(fx[1].exposure).toBeGreaterThan(0);
    const seen = await previews();
    expect(seen).toHaveLength(1);
    expect(seen[0].edits).toEqual([{ id: "pic", props: { fx } }]);
    await close();
  });

  it.each([
    { name: "a refused finished design asks once and, confirmed, calls again with force", confirm: true, forced: true, notice: null },
    { name: "declined, it calls nothing more", confirm: false, forced: false, notice: null },
  ])("$name", async ({ confirm, forced }) => {
    const { page, close } = await openPhoto({
      CutoutPhoto: [{ result: { ok: false, reasons: ["This looks like a finished design: it has 4 lines of text.", "Flat colour covers 60%."] } }, { result: { ok: true } }],
    });
    const asked: string[] = [];
    page.on("dialog", (d) => {
      asked.push(d.message());
      void (confirm ? d.accept() : d.dismiss());
    });
    await page.getByRole("button", { name: "Cut out the subject" }).click();
    await waitForCalls(page, "CutoutPhoto", forced ? 2 : 1);
    await page.getByRole("button", { name: "Cut out the subject" }).and(page.locator(":enabled")).waitFor();
    expect(asked).toEqual(["This looks like a finished design: it has 4 lines of text.\nFlat colour covers 60%.\n\nCut it out anyway?"]);
    expect((await calls(page, "CutoutPhoto")).map((c) => c.args)).toEqual(forced ? [["p1", "assets/beach.jpg", false], ["p1", "assets/beach.jpg", true]] : [["p1", "assets/beach.jpg", false]]);
    if (forced) {
      const [call] = await waitForCalls(page, "EditScene");
      expect(call.args[2]).toEqual([{ op: "patch", id: "pic", patch: { props: { fx: [{ type: "blur", radius: 4 }, { type: "subject" }] } } }]);
    } else expect(await calls(page, "EditScene")).toHaveLength(0);
    await close();
  });

  it("another refusal becomes the notice", async () => {
    const { page, close } = await openPhoto({ CutoutPhoto: { result: { ok: false, reasons: ["No subject found.", "Try another photo."] } } });
    await page.getByRole("button", { name: "Cut out the subject" }).click();
    await page.getByText("Not cut out: No subject found. Try another photo.").waitFor();
    await close();
  });

  const written = async (page: Page, n = 1) => ((await waitForCalls(page, "EditScene", n))[n - 1].args[2] as { patch: { props: { fx: unknown[] } } }[])[0].patch.props.fx;

  it("a kind is added with what it needs: duotone in the brand's darkest and lightest colours", async () => {
    const { page, close } = await openPhoto({ Brand: { result: BRAND } });
    await page.getByLabel("Add an effect…").selectOption("duotone");
    expect(await written(page)).toEqual([{ type: "blur", radius: 4 }, { type: "duotone", dark: "#111111", light: "#fafafa" }]);
    await close();
  });

  it("a look table the project lacks is asked for first, and the step is written once it is named", async () => {
    const { page, close } = await openPhoto();
    await page.getByLabel("Add an effect…").selectOption("lut");
    const draft = page.getByRole("group", { name: "New lut" });
    const addIt = draft.getByRole("button", { name: "Add lut" });
    await draft.getByText("file is needed").waitFor();
    expect(await addIt.isDisabled()).toBe(true);
    const file = draft.getByLabel("file", { exact: true });
    expect(await file.getAttribute("placeholder")).toBe("a .cube file in the project, such as brand/looks/film.cube");
    await file.fill("brand/looks/film.cube");
    await file.press("Enter");
    // The amount keeps its default until moved.
    expect(await draft.getByLabel("amount", { exact: true }).inputValue()).toBe("1");
    await addIt.click();
    expect(await written(page)).toEqual([{ type: "blur", radius: 4 }, { type: "lut", file: "brand/looks/film.cube" }]);
    await close();
  });

  it("each parameter has its field in the stack, and a value the back end would refuse is not written", async () => {
    const GLOW = { type: "glow", color: "#ffffff" };
    const scene = { ...SCENE, layers: [{ id: "pic", name: "Beach", type: "image", props: { src: "assets/beach.jpg", fx: [GLOW] } }] };
    const { page, close } = await openPhoto({ Brand: { result: BRAND }, Scene: { result: { scene } }, EditScene: { result: { before: "{}", scene } } });
    const step = page.locator(".stack-step").first();
    await step.scrollIntoViewIfNeeded();
    // A choice, a pixel size, an opacity, a colour with the brand's swatches.
    expect(await step.getByLabel("kind", { exact: true }).locator("option").allTextContents()).toEqual(["default (outer)", "outer", "inner"]);
    expect(await step.getByLabel("size (px)", { exact: true }).inputValue()).toBe("24");
    expect(await step.getByLabel("opacity", { exact: true }).inputValue()).toBe("0.6");
    await step.getByLabel("kind", { exact: true }).selectOption("inner");
    expect(await written(page)).toEqual([{ ...GLOW, kind: "inner" }]);
    await step.getByRole("button", { name: "color #ff0000" }).click();
    expect(await written(page, 2)).toEqual([{ ...GLOW, color: "#ff0000" }]);
    const colour = step.getByLabel("color", { exact: true });
    await colour.fill("#12");
    await colour.press("Enter");
    await page.getByText("Not changed: color is a colour (#rrggbb)").waitFor();
    expect(await calls(page, "EditScene")).toHaveLength(2);
    await close();
  });
});

describe("trace", () => {
  it("asks for the photo's recipe as SVG, reads only its view box and paths, and adds fitted shapes after the photo", async () => {
    const scene = {
      ...SCENE,
      layers: [
        { id: "pic", name: "Beach", type: "image", frame: { x: 0, y: 0, w: 400, h: 400 }, props: { src: "assets/beach.jpg", fit: "contain", fx: [{ type: "duotone", dark: "brand.ink", light: "#ffffff" }, { type: "expand", right: 256 }] } },
        { id: "top", name: "Top", type: "kit:Sub" },
      ],
    };
    const { page, close } = await openPage(
      { Scene: { result: { scene } }, EditScene: { result: { before: "{}", scene } }, Brand: { result: BRAND } },
      [{ id: "assets/beach.jpg", name: "beach.jpg", path: "/home/me/Launch.lumarel/assets/beach.jpg", kind: "image", preflight: { ok: true, issues: [] } }],
    );
    const asked: string[] = [];
    await page.route("**/files/**", (route) => {
      asked.push(route.request().url());
      return route.fulfill({
        contentType: "image/svg+xml",
        body: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><script>window.__ran = 1</script><path d="M0 0L200 0L200 100Z" fill="#112233" onload="window.__ran = 2"/><path d="M100 50L150 50L150 100Z"/></svg>`,
      });
    });
    await page.getByRole("treeitem", { name: /Beach/ }).locator(".layer-name").click();
    await page.getByRole("tab", { name: "Design" }).click();
    await page.getByRole("button", { name: "Trace", exact: true }).click();
    const [call] = await waitForCalls(page, "EditScene");
    // Look tiles ask for pictures too; the trace is the one SVG.
    const traces = asked.filter((u) => new URL(u).searchParams.has("svg"));
    expect(traces).toHaveLength(1);
    expect(new URL(traces[0]).pathname).toBe("/files/p1/assets/beach.jpg");
    const fx = JSON.parse(new URL(traces[0]).searchParams.get("fx")!);
    expect(fx).toEqual([{ type: "duotone", dark: "#111111", light: "#ffffff" }, { type: "trace", levels: 6, detail: 0.5, smooth: 0.5 }]);
    expect(new URL(traces[0]).searchParams.get("svg")).toBe("1");
    const ops = call.args[2] as { op: string; index: number; layer: { name: string; props: { d: string; fill?: string }; frame: unknown } }[];
    expect(ops.map((o) => [o.op, o.index, o.layer.name, o.layer.props.fill, o.layer.frame])).toEqual([
      ["add", 1, "Trace 1", "#112233", { x: 0, y: 100, w: 400, h: 200 }],
      ["add", 2, "Trace 2", undefined, { x: 0, y: 100, w: 400, h: 200 }],
    ]);
    expect(ops[1].layer.props.d).toMatch(/^M ?50[ ,]50/);
    expect(await page.evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBeUndefined();
    await close();
  });
});

describe("retouching", () => {
  const scene = { ...SCENE, layers: [{ id: "pic", name: "Beach", type: "image", props: { src: "assets/beach.svg" } }] };
  // A 3072 x 2048 photo: the painting copy is half size.
  const PHOTO = `<svg xmlns="http://www.w3.org/2000/svg" width="3072" height="2048"><rect width="3072" height="2048" fill="#8ab"/></svg>`;

  async function openRetouch(answers: Answers = {}, photoScene: unknown = scene) {
    const opened = await openPage(
      { Scene: { result: { scene: photoScene } }, EditScene: { result: { before: "{}", scene: photoScene } }, ...answers },
      [{ id: "assets/beach.svg", name: "beach.jpg", path: "/home/me/Launch.lumarel/assets/beach.svg", kind: "image", preflight: { ok: true, issues: [] } }],
    );
    await opened.page.route("**/files/p1/assets/beach.svg", (route) => route.fulfill({ contentType: "image/svg+xml", body: PHOTO }));
    await opened.page.getByRole("treeitem", { name: /Beach/ }).locator(".layer-name").click();
    await opened.page.getByRole("tab", { name: "Design" }).click();
    return opened;
  }

  async function paintAcross(page: Page, from: number, to: number): Promise<void> {
    const stage = page.locator(".paint-stage canvas");
    await stage.waitFor();
    const box = (await stage.boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * from, y);
    await page.mouse.down();
    for (let i = 1; i <= 40; i++) await page.mouse.move(box.x + box.width * (from + ((to - from) * i) / 40), y);
    await page.mouse.up();
  }

  it("heal spots are written in the photo's pixels, every one of them", async () => {
    const { page, close } = await openRetouch();
    await page.getByRole("button", { name: "Heal", exact: true }).click();
    await page.getByText("Paint what to heal · [ and ] size the brush · Alt erases").waitFor();
    await paintAcross(page, 0.05, 0.95);
    await page.getByRole("dialog", { name: "Heal" }).getByRole("button", { name: "Heal" }).click();
    const [call] = await waitForCalls(page, "EditScene");
    const [op] = call.args[2] as { patch: { props: { fx: { type: string; spots: number[][] }[] } } }[];
    const spots = op.patch.props.fx.flatMap((s) => s.spots);
    expect(op.patch.props.fx.every((s) => s.type === "heal" && s.spots.length <= 80)).toBe(true);
    // A 40 px brush on the half-size copy is a radius of 40 photo pixels.
    expect(new Set(spots.map((s) => s[2]))).toEqual(new Set([40]));
    expect(Math.max(...spots.map((s) => s[0]))).toBeGreaterThan(2700);
    expect(Math.min(...spots.map((s) => s[1]))).toBe(Math.max(...spots.map((s) => s[1])));
    expect(Math.abs(spots[0][1] - 1024)).toBeLessThan(8);
    await page.getByRole("dialog", { name: "Heal" }).waitFor({ state: "detached" });
    await close();
  });

  it("remove saves the painted mask and fills it; nothing painted just closes", async () => {
    const { page, close } = await openRetouch({ SaveMask: { result: "assets/masks/beach-1.png" } });
    await page.getByRole("button", { name: "Remove", exact: true }).click();
    await page.getByRole("dialog", { name: "Remove" }).getByRole("button", { name: "Remove" }).click();
    await page.getByRole("dialog", { name: "Remove" }).waitFor({ state: "detached" });
    expect(await calls(page, "SaveMask")).toHaveLength(0);
    await page.getByRole("button", { name: "Remove", exact: true }).click();
    await paintAcross(page, 0.4, 0.6);
    await page.getByRole("dialog", { name: "Remove" }).getByRole("button", { name: "Remove" }).click();
    const [mask] = await waitForCalls(page, "SaveMask");
    expect(mask.args.slice(0, 2)).toEqual(["p1", "assets/beach.svg"]);
    expect(String(mask.args[2])).toMatch(/^data:image\/png;base64,/);
    const [call] = await waitForCalls(page, "EditScene");
    expect(call.args[2]).toEqual([{ op: "patch", id: "pic", patch: { props: { fx: [{ type: "fill", region: "mask:assets/masks/beach-1.png", feather: 4 }] } } }]);
    await close();
  });

  it("steps are kept to a region or to a painted mask, where their kind allows", async () => {
    const CURVES = { type: "curves", rgb: [[0, 0.1]] };
    const BLUR = { type: "blur", radius: 4 };
    const FILL = { type: "fill", region: "mask:assets/masks/old.png", feather: 30 };
    const photoScene = { ...SCENE, layers: [{ id: "pic", name: "Beach", type: "image", props: { src: "assets/beach.svg", fx: [CURVES, BLUR, FILL] } }] };
    const { page, close } = await openRetouch({ SaveMask: { result: "assets/masks/beach-2.png" } }, photoScene);
    const fxOf = (c: { args: unknown[] }) => (c.args[2] as { patch: { props: { fx: unknown[] } } }[])[0].patch.props.fx;
    // A basic kind has no region; a fill offers only what it can remove.
    const regions = page.getByLabel("Region");
    await regions.first().waitFor();
    expect(await regions.count()).toBe(2);
    expect(await regions.nth(1).locator("option").allTextContents()).toEqual(["subject", "background", "painted mask"]);
    expect(await regions.nth(1).inputValue()).toBe("mask:assets/masks/old.png");

    await regions.first().selectOption("top");
    const [top] = await waitForCalls(page, "EditScene");
    expect(fxOf(top)).toEqual([{ ...CURVES, region: "top" }, BLUR, FILL]);

    await page.getByRole("button", { name: "Paint a mask…" }).first().click();
    await page.getByText("Paint what to keep to the mask · [ and ] size the brush · Alt erases").waitFor();
    await paintAcross(page, 0.3, 0.7);
    await page.getByRole("dialog", { name: "Keep to the mask" }).getByRole("button", { name: "Keep to the mask" }).click();
    const [mask] = await waitForCalls(page, "SaveMask");
    expect(mask.args.slice(0, 2)).toEqual(["p1", "assets/beach.svg"]);
    const [, painted] = await waitForCalls(page, "EditScene", 2);
    expect(fxOf(painted)).toEqual([{ ...CURVES, region: "mask:assets/masks/beach-2.png", feather: 12 }, BLUR, FILL]);
    await page.getByRole("dialog", { name: "Keep to the mask" }).waitFor({ state: "detached" });
    await close();
  });
});

describe("design tab with a selection", () => {
  it("writes a group's layout, the blend and the layer blur as patches, and reads Mixed across layers", async () => {
    const scene = {
      ...SCENE,
      layers: [
        { id: "g", name: "Row", type: "group", blend: "multiply", children: [] },
        { id: "s", name: "Dot", type: "kit:Shape", blend: "screen", props: { fill: "#ff0000" } },
      ],
    };
    const { page, close } = await openPage({ Scene: { result: { scene } }, EditScene: { result: { before: "{}", scene } }, Brand: { result: BRAND } });
    await page.getByRole("treeitem", { name: /Row/ }).locator(".layer-name").click();
    await page.getByRole("tab", { name: "Design" }).click();
    await page.getByRole("button", { name: "Horizontal layout" }).click();
    await waitForCalls(page, "EditScene");
    await page.getByLabel("Layer blur").fill("12");
    await page.getByLabel("Layer blur").press("Enter");
    await waitForCalls(page, "EditScene", 2);
    await page.getByRole("treeitem", { name: /Dot/ }).locator(".layer-name").click({ modifiers: ["Shift"] });
    await page.getByText("2 layers").waitFor();
    expect(await page.getByLabel("Blend").inputValue()).toBe("Mixed");
    await page.getByLabel("Blend").selectOption("normal");
    const edits = await waitForCalls(page, "EditScene", 3);
    expect(edits.map((c) => c.args[2])).toEqual([
      [{ op: "patch", id: "g", patch: { props: { layout: { dir: "row", gap: 0, pad: 0, align: "start" } } } }],
      [{ op: "patch", id: "g", patch: { blur: 12 } }],
      [
        { op: "patch", id: "g", patch: { blend: null } },
        { op: "patch", id: "s", patch: { blend: null } },
      ],
    ]);
    await close();
  });

  it.each([
    ["a photo has no Typography section", /Beach/, false],
    ["a headline has a Typography section", /Title/, true],
  ])("%s", async (_, row, typography) => {
    const scene = {
      ...SCENE,
      layers: [
        { id: "pic", name: "Beach", type: "image", props: { src: "assets/beach.jpg" } },
        { id: "h", name: "Title", type: "kit:Headline", props: { text: "Hello" } },
      ],
    };
    const { page, close } = await openPage({ Scene: { result: { scene } }, Brand: { result: BRAND } });
    await page.getByRole("treeitem", { name: row }).locator(".layer-name").click();
    await page.getByRole("tab", { name: "Design" }).click();
    await page.getByRole("heading", { name: "Appearance" }).waitFor();
    expect(await page.getByRole("heading", { name: "Typography" }).count()).toBe(typography ? 1 : 0);
    await close();
  });
});

describe("assets dragged onto a poster", () => {
  // The poster's proxies with a photo over a full-size background picture.
  async function openDrop(uploaded: unknown[] = []) {
    const scene = { ...SCENE, layers: [{ id: "bg", type: "image", props: { src: "old" } }, { id: "pic", type: "image", frame: { x: 100, y: 100, w: 300, h: 300 }, props: { src: "old", pos: "20% 10%" } }] };
    const asset = { id: "assets/beach.jpg", name: "beach.jpg", path: "/home/me/Launch.lumarel/assets/beach.jpg", kind: "image", preflight: { ok: true, issues: [] } };
    const opened = await openPage({ Scene: { result: { scene } }, EditScene: { result: { before: "{}", scene } }, Requests: { result: [] }, Assets: { result: [asset] }, UploadAssets: { result: uploaded } }, [asset]);
    const page = opened.page;
    const el = await page.locator("iframe.poster-frame[data-shown]").first().elementHandle();
    const frame = (await el!.contentFrame())!;
    await frame.evaluate(() =>
      (window as unknown as { __post(m: unknown): void }).__post({
        type: "lumarel:rects",
        boxes: [
          { id: "bg", kind: "layer", x: 0, y: 0, w: 1080, h: 1440 },
          { id: "pic", kind: "layer", x: 100, y: 100, w: 300, h: 300 },
        ],
      }),
    );
    await page.locator('.proxy-box[data-box="pic"]').waitFor();
    await page.waitForFunction(() => window.__stub.dropping() > 0);
    return opened;
  }

  const DROPPED = [
    { id: "assets/notes.txt", name: "notes.txt", path: "/home/me/Launch.lumarel/assets/notes.txt", kind: "file" },
    { id: "assets/sea.jpg", name: "sea.jpg", path: "/home/me/Launch.lumarel/assets/sea.jpg", kind: "image" },
    { id: "assets/sky.jpg", name: "sky.jpg", path: "/home/me/Launch.lumarel/assets/sky.jpg", kind: "image" },
  ];
  it.each([
    { name: "an asset dragged from the tab", dragged: true, src: "assets/beach.jpg" },
    { name: "files dropped from outside (the first picture among them)", dragged: false, src: "assets/sea.jpg" },
  ])("$name onto an image layer replaces its picture and resets its crop position", async ({ dragged, src }) => {
    const { page, close } = await openDrop(DROPPED);
    const target = page.locator('.proxy-box[data-box="pic"]');
    if (dragged) {
      await page.getByRole("tab", { name: "Assets" }).click();
      await page.locator(".asset").first().dragTo(target);
    } else {
      const r = (await target.boundingBox())!;
      await page.evaluate(([x, y]) => window.__stub.drop(x, y, ["/home/me/notes.txt", "/home/me/sea.jpg", "/home/me/sky.jpg"]), [r.x + r.width / 2, r.y + r.height / 2]);
    }
    const [call] = await waitForCalls(page, "EditScene");
    expect(call.args[2]).toEqual([{ op: "patch", id: "pic", patch: { props: { src, pos: null } } }]);
    await page.locator('.proxy-box[data-box="pic"][data-selected]').waitFor();
    await idle(page);
    expect(await calls(page, "EditScene")).toHaveLength(1);
    await close();
  });

  it("files dropped beside the poster join the assets, which the left panel then shows, and nothing is placed", async () => {
    const { page, close } = await openDrop(DROPPED);
    const poster = (await page.locator('.proxy-box[data-box="bg"]').boundingBox())!;
    const x = poster.x - 40;
    expect(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("[data-drop]")?.getAttribute("data-drop"), [x, poster.y + poster.height / 2])).toBe("canvas");
    await page.evaluate(([x, y]) => window.__stub.drop(x, y, ["/home/me/sea.jpg"]), [x, poster.y + poster.height / 2]);
    await waitForCalls(page, "UploadAssets");
    await page.getByRole("tab", { name: "Assets", selected: true }).waitFor();
    expect(await calls(page, "EditScene")).toHaveLength(0);
    await close();
  });
});

describe("board on the canvas", () => {
  it("draws the other designs at their board places and reads board.json again on board:changed", async () => {
    const D2 = { ...DESIGN, id: "d2", name: "Teaser" };
    const { page, close } = await openPage({ Designs: { result: [DESIGN, D2] }, OpenProject: { result: { project: PROJECT, designs: [DESIGN, D2], assets: [] } } });
    // No board yet: one untitled row, the teaser 160 px right of the launch.
    const teaser = page.locator('.board-design[data-design="d2"]');
    await teaser.waitFor();
    expect(await teaser.evaluate((e) => [e.style.left, e.style.top])).toEqual(["1240px", "0px"]);
    expect(await page.locator(".board-title").count()).toBe(0);

    const reads: string[] = [];
    await page.route("**/files/p1/board.json*", (route) => {
      reads.push(new URL(route.request().url()).search);
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ sections: [{ title: "Launches", designs: ["d1", "gone"] }], at: { d2: [-50, 3000] } }) });
    });
    await page.evaluate(() => window.__stub.emit("board:changed", { projectId: "other" }));
    await page.evaluate(() => window.__stub.emit("board:changed", { projectId: "p1" }));
    await page.locator(".board-title", { hasText: "More" }).waitFor();
    expect(await page.locator(".board-title").allTextContents()).toEqual(["Launches", "More"]);
    // Drawn relative to the launch, which now sits under its 220 px title;
    // the stored place is kept at x 0 at least.
    expect(await teaser.evaluate((e) => [e.style.left, e.style.top])).toEqual(["0px", "2780px"]);
    expect(reads).toHaveLength(1);
    expect(reads[0]).toMatch(/^\?t=\d+$/);
    await close();
  });
});

describe("layers tree at scale", () => {
  it("keeps only a window of rows in the page, scrolls to the last, and shows a layer picked on the canvas", async () => {
    const many = { ...SCENE, layers: Array.from({ length: 3000 }, (_, i) => ({ id: `l${i + 1}`, name: `Layer ${i + 1}`, type: "kit:Shape", frame: { x: 0, y: 0, w: 10, h: 10 } })) };
    const { page, close } = await openPage({ Scene: { result: { scene: many } } });
    await page.getByRole("treeitem", { name: /^Layer 1\b/ }).waitFor();
    const rows = await page.getByRole("treeitem").count();
    expect(rows).toBeGreaterThan(5);
    expect(rows).toBeLessThan(100);
    // The list scrolls inside the tree: the last layer comes into the page.
    await page.getByRole("tree", { name: "Layers" }).evaluate((t) => {
      const list = t.firstElementChild as HTMLElement;
      list.scrollTop = list.scrollHeight;
    });
    await page.getByRole("treeitem", { name: /^Layer 3000\b/ }).waitFor();
    expect(await page.getByRole("treeitem", { name: /^Layer 1\b/ }).count()).toBe(0);
    expect(await page.getByRole("treeitem").count()).toBeLessThan(100);
    // A layer picked on the canvas brings its row back into view, marked.
    const el = await page.locator("iframe.poster-frame[data-shown]").first().elementHandle();
    const frame = (await el!.contentFrame())!;
    await frame.evaluate(() => (window as unknown as { __post(m: unknown): void }).__post({ type: "lumarel:rects", boxes: [{ id: "l1", kind: "layer", x: 100, y: 100, w: 300, h: 300 }] }));
    await page.locator('.proxy-box[data-box="l1"]').click();
    await page.getByRole("treeitem", { name: /^Layer 1\b/, selected: true }).waitFor();
    await close();
  });
});

describe("layers tree drops", () => {
  it("a row dropped between two others lands before the same layer in the scene the agent changed meanwhile", async () => {
    const tree = {
      ...SCENE,
      layers: [
        { id: "h1", name: "Title", type: "kit:Headline" },
        { id: "g", name: "Card", type: "group", children: [{ id: "g--pic", name: "Pic", type: "image" }] },
        { id: "s1", name: "Sub", type: "kit:Sub" },
      ],
    };
    const agent = { ...tree, layers: [{ id: "agent-0", name: "Agent's", type: "kit:Body" }, ...tree.layers] };
    const { page, close } = await openPage({ Scene: [{ result: { scene: tree } }, { result: { scene: agent } }], EditScene: { result: { before: "{}", scene: agent } } });
    await page.getByRole("treeitem", { name: /Sub/ }).waitFor();
    // A row other than the first, dropped on the top edge of Card: between
    // Title and Card.
    await page.getByRole("treeitem", { name: /Sub/ }).dragTo(page.getByRole("treeitem", { name: /Card/ }), { targetPosition: { x: 40, y: 3 } });
    const [call] = await waitForCalls(page, "EditScene");
    const [op] = call.args[2] as { op: string; scene: { layers: { id: string }[] } }[];
    expect(op.scene.layers.map((l) => l.id)).toEqual(["agent-0", "h1", "s1", "g"]);
    await close();
  });
});

describe("boolean groups and path steps", () => {
  const SHAPES = {
    ...SCENE,
    layers: [
      { id: "h1", name: "Title", type: "kit:Headline", props: { text: "Hi" } },
      { id: "a", name: "Left", type: "kit:Shape", frame: { x: 100, y: 40, w: 100, h: 100 }, props: { fill: "brand.colour1" } },
      { id: "b", name: "Right", type: "kit:Shape", frame: { x: 150, y: 40, w: 100, h: 100 }, props: { shape: "circle", fill: "#00ff00" } },
    ],
  };

  async function selectShapes(answers: Answers, names: string[]): Promise<{ page: Page; close(): Promise<void> }> {
    const opened = await openPage({ Brand: { result: BRAND }, ...answers });
    const { page } = opened;
    for (const [i, n] of names.entries()) await page.getByRole("treeitem", { name: new RegExp(n) }).locator(".layer-name").click(i ? { modifiers: ["Shift"] } : {});
    await page.getByRole("tab", { name: "Design" }).click();
    return opened;
  }

  it("a union of two selected shapes replaces them, at the first one's place, by one path shape that draws both", async () => {
    const { page, close } = await selectShapes({ Scene: { result: { scene: SHAPES } }, EditScene: { result: { before: "{}", scene: SHAPES } } }, ["Left", "Right"]);
    await page.getByRole("button", { name: "Union" }).click();
    const [call] = await waitForCalls(page, "EditScene");
    const ops = call.args[2] as { op: string; id?: string; index?: number; layer?: { props: { d: string; ops: { fn: string; with: string[] }[] } } }[];
    expect(ops.map((o) => [o.op, o.id, o.index])).toEqual([
      ["remove", "a", undefined],
      ["remove", "b", undefined],
      ["add", undefined, 1],
    ]);
    const layer = ops[2].layer!;
    expect({ ...layer, props: { ...layer.props, d: "", ops: [] } }).toEqual({
      id: "union",
      type: "kit:Shape",
      name: "Union",
      frame: { x: 100, y: 40, w: 150, h: 100 },
      props: { kind: "path", d: "", ops: [], box: [150, 100], fill: "brand.colour1" },
    });
    expect(layer.props.ops.map((o) => [o.fn, o.with.length])).toEqual([["union", 1]]);
    // The square and the circle beside it, as the kit draws the entry.
    const drawn = runOps(layer.props.d, layer.props.ops as never);
    expect(Math.abs(area(drawn) - (10000 + (Math.PI * 2500) / 2))).toBeLessThan(20);
    await close();
  });

  it("offers nothing to combine for a turned shape but says why; a first path step turns one shape into a path", async () => {
    const turned = { ...SHAPES, layers: SHAPES.layers.map((l) => (l.id === "b" ? { ...l, frame: { ...l.frame, rotate: 30 } } : l)) };
    const { page, close } = await selectShapes({ Scene: { result: { scene: turned } }, EditScene: { result: { before: "{}", scene: turned } } }, ["Left", "Right"]);
    await page.getByText("Combine works on plain, unturned shapes. Remove their path steps first.").waitFor();
    expect(await page.getByRole("button", { name: "Union" }).isDisabled()).toBe(true);
    await page.getByRole("treeitem", { name: /Left/ }).locator(".layer-name").click();
    await page.getByRole("button", { name: "Round corners" }).click();
    const [call] = await waitForCalls(page, "EditScene");
    expect(call.args[2]).toEqual([
      { op: "patch", id: "a", patch: { props: { kind: "path", d: "M0 0H100V100H0Z", box: [100, 100], ops: [{ fn: "roundCorners", r: 12 }], shape: null, radius: null, points: null, seed: null } } },
    ]);
    await close();
  });

  it("lists a shape's path steps with their fields; a change or a removal writes the steps again", async () => {
    const path = { ...SHAPES, layers: [{ id: "p", name: "Blob", type: "kit:Shape", frame: { x: 0, y: 0, w: 100, h: 100 }, props: { kind: "path", d: "M0 0H100V100H0Z", ops: [{ fn: "roundCorners", r: 12 }, { fn: "warp", type: "arc", amount: 40 }] } }] };
    const { page, close } = await selectShapes({ Scene: { result: { scene: path } }, EditScene: { result: { before: "{}", scene: path } } }, ["Blob"]);
    const steps = page.getByRole("list", { name: "Path steps" });
    expect(await steps.locator(".step-kind").allTextContents()).toEqual(["Round corners", "Warp"]);
    expect(await steps.getByLabel("Radius").inputValue()).toBe("12");
    await steps.getByLabel("Radius").fill("20");
    await steps.getByLabel("Radius").press("Enter");
    await waitForCalls(page, "EditScene");
    await steps.getByLabel("Warp").selectOption("wave");
    await waitForCalls(page, "EditScene", 2);
    await steps.getByRole("button", { name: "Remove" }).first().click();
    const edits = await waitForCalls(page, "EditScene", 3);
    expect(edits.map((c) => (c.args[2] as { patch: { props: { ops: unknown } } }[])[0].patch.props.ops)).toEqual([
      [{ fn: "roundCorners", r: 20 }, { fn: "warp", type: "arc", amount: 40 }],
      [{ fn: "roundCorners", r: 12 }, { fn: "warp", type: "wave", amount: 40 }],
      [{ fn: "warp", type: "arc", amount: 40 }],
    ]);
    await close();
  });
});
