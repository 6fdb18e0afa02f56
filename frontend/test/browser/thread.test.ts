// The conversation with the agent on the design page, in chromium against
// the stub bridge: streaming, questions, sending with its refusals, threads,
// and the review of a turn with Undo.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { calls, emit, idle, newPage, settle, waitForCalls, withBrowser, type OpenOptions } from "../harness/browser";
import type { Answer } from "../harness/stub";

const env = withBrowser();

const PROJECT = { id: "p1", name: "Spring sale", path: "/x", format: "feed", width: 1080, height: 1440, designs: 1, updatedAt: "", openedAt: "" };
const design = (d: Record<string, unknown> = {}) => ({ id: "d1", name: "Launch", width: 1080, height: 1440, frames: 1, layers: [], ...d });
// A 1×1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
const PNG_URL = "data:image/png;base64," + PNG.toString("base64");

let keys = 0;

async function openThread(
  opts: { designs?: unknown[]; answers?: Record<string, Answer | Answer[]> } & Pick<OpenOptions, "storage"> = {},
): Promise<{ page: Page; key: string; close(): Promise<void> }> {
  const key = `t${++keys}`;
  const designs = opts.designs ?? [design()];
  const opened = await newPage(env.browser, {
    storage: opts.storage,
    viewport: { width: 1440, height: 900 },
    stub: {
      answers: {
        OpenProject: { result: { project: PROJECT, designs, assets: [] } },
        AgentStatus: { result: { state: "ready" } },
        LiveURL: { result: env.servers.liveURL(key, "d1") },
        Designs: { result: designs },
        ...opts.answers,
      },
    },
  });
  await opened.page.goto(env.servers.base + "/lumarel?p=p1");
  await opened.page.locator("iframe.poster-frame[data-shown]").first().waitFor();
  await waitForCalls(opened.page, "AgentStatus");
  return { page: opened.page, key, close: opened.close };
}

const versions = (key: string) =>
  env.servers.liveRequests.filter((u) => u.includes(`/live/${key}/`)).map((u) => new URL(u, "http://x").searchParams.get("v"));

const items = (page: Page) => page.locator(".thread-items > *");

async function openComposer(page: Page) {
  await page.getByRole("button", { name: "Design", exact: true }).click();
  return page.getByRole("textbox", { name: "Message to Tamsel" });
}

describe("the thread", () => {
  it("streams the agent's work in, shows only the running step, and draws the agent's words as text", async () => {
    const { page, close } = await openThread();
    await expect.poll(() => page.locator(".thread-empty").innerText()).toContain("Tamsel works on this project");
    await emit(page, "agent:event", { kind: "user", id: "u1", text: "Make it pop", images: [PNG_URL, "https://evil.example/x.png"] });
    await emit(page, "agent:event", { kind: "plan", id: "plan-s", entries: [{ content: "Edit poster.tsx", status: "in_progress" }, { content: "Pick colours", status: "completed" }] });
    await emit(page, "agent:event", { kind: "tool", id: "c1", title: "Read poster.tsx", tool: "read", status: "done" });
    await emit(page, "agent:event", { kind: "tool", id: "c2", title: "Edit poster.tsx", tool: "edit", status: "running" });
    await idle(page);
    expect(await items(page).allInnerTexts()).toEqual(["Make it pop", "Designing…"]);
    expect(await page.locator(".item.user img").evaluateAll((els) => els.map((e) => e.getAttribute("src")))).toEqual([PNG_URL]);
    // The plan entry is code, so the working line names the running step.
    expect(await page.locator(".thread-footer").innerText()).toMatch(/Tamsel is working\s+Designing/);
    expect(await page.locator(".plan").innerText()).toMatch(/Plan\s+1 of 2/);

    // Many pieces of one message grow one item.
    const reply = "Here is **the** plan:\n\n- one\n- two\n\n<img src=x onerror=\"window.__pwned=1\">";
    await page.evaluate((text) => {
      for (const ch of text) window.__stub.emit("agent:event", { kind: "text", id: "t1", text: ch });
    }, reply);
    await emit(page, "agent:event", { kind: "usage", id: "usage-s", contextUsed: 160_000, contextSize: 200_000 });
    await emit(page, "agent:event", { kind: "render", id: "r1", image: "https://evil.example/p.png", caption: "First look" });
    await emit(page, "agent:event", { kind: "render", id: "r2", image: PNG_URL, caption: "<b>Second</b>" });
    await idle(page);
    expect(await page.locator(".item.text").count()).toBe(1);
    expect(await page.locator(".item.text strong").innerText()).toBe("the");
    expect(await page.locator(".item.text li").allInnerTexts()).toEqual(["one", "two"]);
    expect(await page.locator(".item.text").innerText()).toContain('<img src=x onerror="window.__pwned=1">');
    expect(await page.locator(".item.text img").count()).toBe(0);
    expect(await page.locator(".item.render img").evaluateAll((els) => els.map((e) => [e.getAttribute("src"), e.getAttribute("alt")]))).toEqual([[PNG_URL, "Preview"]]);
    expect(await page.locator(".item.render figcaption").allInnerTexts()).toEqual(["First look", "<b>Second</b>"]);
    // The finished step went with the text after it.
    expect(await page.locator(".item.step").count()).toBe(0);
    expect(await page.locator(".context-ring").getAttribute("aria-label")).toBe("Context: 160k of 200k tokens");
    expect(await page.locator(".context-ring").getAttribute("class")).toContain("amber");

    await page.getByRole("button", { name: "Stop" }).click();
    await waitForCalls(page, "Stop");
    await emit(page, "agent:event", { kind: "done", id: "turn", summary: "done." });
    await page.getByRole("button", { name: /Describe a change/ }).waitFor();
    expect(await page.locator(".item.done").innerText()).toMatch(/✓\s*Done/);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await close();
  });

  it("takes an answer from the keyboard and the own-words field", async () => {
    // A question nobody waits for any more folds; any other refusal keeps the form.
    const { page, close } = await openThread({ answers: { Answer: [{ error: "the agent did not take the answer" }, { result: null }] } });
    await emit(page, "agent:event", {
      kind: "question",
      id: "q-1",
      intro: "Two things first",
      questions: [
        { id: "tone", text: "Which tone?", choices: [{ id: "bold", label: "Bold" }, { id: "calm", label: "Calm" }] },
        { id: "size", text: "How big?", choices: [{ id: "big", label: "Big" }], free: true },
      ],
    });
    const submit = page.getByRole("button", { name: "Submit" });
    await page.getByRole("radio", { name: "Bold" }).focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    expect(await page.getByRole("radio", { name: "Calm" }).getAttribute("aria-checked")).toBe("true");
    expect(await submit.isDisabled()).toBe(true);
    await page.getByRole("radio", { name: "Big" }).click();
    // Own words replace the picked choice.
    await page.getByRole("textbox", { name: "Something else, in your words" }).fill("Like a billboard");
    expect(await page.getByRole("radio", { name: "Big" }).getAttribute("aria-checked")).toBe("false");
    await page.getByRole("radio", { name: "Calm" }).focus();
    await page.keyboard.press("Enter"); // on the picked row: submits
    // A refused answer leaves the form as it was.
    await page.getByText("the agent did not take the answer").waitFor();
    expect(await page.getByRole("radio", { name: "Calm" }).getAttribute("aria-checked")).toBe("true");
    await submit.click();
    const sent = await waitForCalls(page, "Answer", 2);
    expect(sent.map((c) => c.args)).toEqual([
      ["q-1", { tone: "calm", size: "Like a billboard" }],
      ["q-1", { tone: "calm", size: "Like a billboard" }],
    ]);
    expect(await page.locator(".item.question").innerText()).toMatch(/Two things first\s+✓\s*Calm, Like a billboard/);
    expect(await page.getByRole("radio").count()).toBe(0);
    await close();
  });

  it("starts a new thread on the page only, and runs a reload the turn put off", async () => {
    const { page, key, close } = await openThread({ answers: { Sessions: { result: [] } } });
    await emit(page, "agent:event", { kind: "user", id: "u1", text: "Go" });
    await emit(page, "agent:event", { kind: "plan", id: "plan-s", entries: [{ content: "Lay it out", status: "in_progress" }] });
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await page.getByRole("button", { name: "Stop" }).waitFor();
    expect(versions(key)).toEqual(["0"]);
    await page.getByRole("button", { name: "Threads" }).click();
    await page.getByRole("menuitem", { name: "New thread" }).click();
    await page.getByText("Tamsel works on this project").waitFor();
    expect(await page.locator(".plan").count()).toBe(0);
    await page.getByRole("button", { name: /Describe a change/ }).waitFor();
    await page.locator('iframe[data-version="1"][data-shown]').waitFor();
    expect(await calls(page, "Stop")).toEqual([]);
    await close();
  });

  it("lists earlier threads with their ages, and a resumed history starts no turn", async () => {
    const hours = (n: number) => new Date(Date.now() - n * 3_600_000).toISOString();
    const { page, close } = await openThread({
      answers: {
        Sessions: [{ result: [] }, { result: [{ id: "s1", title: "Summer <b>sale</b>", updatedAt: hours(2) }, { id: "s2", title: "Old", updatedAt: hours(50) }] }],
        ResumeSession: { pending: true },
      },
    });
    await page.getByRole("button", { name: "Threads" }).click();
    await page.getByRole("menuitem", { name: "No earlier threads" }).waitFor();
    await page.keyboard.press("Escape");
    await emit(page, "agent:event", { kind: "text", id: "t0", text: "From before" });
    await page.getByRole("button", { name: "Threads" }).click();
    expect(await page.locator(".menu .menu-item").allInnerTexts()).toEqual(["New thread", "Summer <b>sale</b>\n2h", "Old\n2d"]);
    await page.getByRole("menuitem", { name: /Summer/ }).click();
    expect((await waitForCalls(page, "ResumeSession"))[0].args).toEqual(["p1", "s1"]);
    await emit(page, "agent:event", { kind: "user", id: "u-old", text: "Earlier prompt" });
    await emit(page, "agent:event", { kind: "text", id: "t-old", text: "Earlier reply" });
    await settle(page, "ResumeSession", { result: null });
    await idle(page);
    expect(await items(page).allInnerTexts()).toEqual(["Earlier prompt", "Earlier reply"]);
    expect(await page.getByRole("button", { name: /Describe a change/ }).count()).toBe(1);
    await close();
  });
});

describe("sending", () => {
  it("refuses Catch my brand with one picture without calling Send", async () => {
    const { page, close } = await openThread();
    const field = await openComposer(page);
    await field.fill("/cat");
    await page.getByRole("option", { name: /Catch my brand/ }).waitFor();
    await field.press("Enter");
    await page.getByRole("button", { name: "Remove Catch my brand" }).waitFor();
    expect(await field.inputValue()).toBe("");
    await page.locator(".composer input[type=file]").setInputFiles({ name: "poster.png", mimeType: "image/png", buffer: PNG });
    await page.getByRole("button", { name: "Remove image" }).waitFor();
    await page.getByRole("button", { name: "Send" }).click();
    await expect
      .poll(() => page.locator(".item.error").innerText())
      .toBe("Attach 3 to 5 of your posters first (the paperclip, or paste or drop them), then send Catch my brand.");
    expect(await calls(page, "Send")).toEqual([]);
    expect(await page.locator(".composer .thumb img").count()).toBe(1);
    await close();
  });

  it("keeps at most six pictures, each removable, and grows the field up to 200 px", async () => {
    const { page, close } = await openThread();
    const field = await openComposer(page);
    const small = await field.evaluate((e) => e.getBoundingClientRect().height);
    await field.fill(Array.from({ length: 30 }, (_, i) => `line ${i}`).join("\n"));
    await expect.poll(() => field.evaluate((e) => e.getBoundingClientRect().height)).toBe(200);
    expect(small).toBeLessThan(100);
    const files = Array.from({ length: 7 }, (_, i) => ({ name: `p${i}.png`, mimeType: "image/png", buffer: PNG }));
    await page.locator(".composer input[type=file]").setInputFiles(files);
    await expect.poll(() => page.locator(".composer .thumb").count()).toBe(6);
    await page.getByRole("button", { name: "Remove image" }).first().click();
    await expect.poll(() => page.locator(".composer .thumb").count()).toBe(5);
    await close();
  });

  it("sends the prompt record of one design without design ids, with mode and brand", async () => {
    const kits = [{ code: "acme", name: "Acme Co", colors: [], refs: 4, updated: "" }];
    const { page, close } = await openThread({ answers: { Brands: [{ result: [] }, { result: kits }], Send: { result: null } } });
    const field = await openComposer(page);
    await field.fill("@");
    await page.getByText("No saved brands yet. Type / and pick Catch my brand to save one.").waitFor();
    await field.press("Escape");
    await field.fill("Bolder @ac");
    await page.getByRole("option", { name: /@acme/ }).waitFor();
    await field.press("Tab");
    await page.getByRole("button", { name: "Remove @acme" }).waitFor();
    await page.locator(".composer").getByRole("button", { name: "Switch mode" }).click();
    await field.press("Shift+Enter");
    expect(await field.inputValue()).toBe("Bolder \n");
    await field.press("Enter");
    expect((await waitForCalls(page, "Send"))[0].args).toEqual(["p1", "d1", { text: "Bolder", images: [], layerIds: [], mode: "strict", brand: "acme" }]);
    await page.locator(".composer").waitFor({ state: "detached" });
    await close();
  });

  it.each([
    ["a failed Send", { AgentStatus: { result: { state: "ready" } }, Send: { error: "the agent is still working; stop it first" } }, "the agent is still working; stop it first"],
    ["a Send failing without a reason", { AgentStatus: { result: { state: "ready" } }, Send: { error: "" } }, "Your message didn't reach Tamsel. Try again."],
    ["an agent still starting", { AgentStatus: { result: { state: "starting" } } }, "Tamsel is still starting. Send again in a moment."],
    ["an agent not connected", { AgentStatus: { result: { state: "install_required" } } }, "Tamsel isn't connected yet. Connect it in Settings, then send again."],
  ])("gives the prompt back after %s", async (_, answers, message) => {
    const { page, close } = await openThread({ answers: answers as Record<string, Answer> });
    const field = await openComposer(page);
    await field.fill("Bolder");
    await field.press("Enter");
    await expect.poll(() => page.locator(".item.error").allInnerTexts()).toEqual([message]);
    if (!("Send" in answers)) expect(await calls(page, "Send")).toEqual([]);
    // The floating composer closed on sending; opening it shows the text again.
    if (!(await field.isVisible())) await openComposer(page);
    expect(await page.getByRole("textbox", { name: "Message to Tamsel" }).inputValue()).toBe("Bolder");
    await close();
  });
});

describe("the turn review", () => {
  it("with Watch live off, three changes give one reload after done and a bar naming the design", async () => {
    const { page, key, close } = await openThread();
    await emit(page, "agent:event", { kind: "user", id: "u1", text: "Make it pop" });
    for (let i = 0; i < 3; i++) await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await idle(page);
    expect(versions(key)).toEqual(["0"]);
    const reads = (await calls(page, "Designs")).length;
    await emit(page, "agent:event", { kind: "done", id: "turn" });
    await page.locator(".review-bar").waitFor();
    expect(await page.locator(".review-text").innerText()).toBe("Updated Launch");
    // The bar may show before the reloaded frame's request reaches the
    // server; once that frame is shown, its request was served.
    await page.locator('iframe[data-version="1"][data-shown]').waitFor();
    await idle(page);
    expect(versions(key)).toEqual(["0", "1"]);
    expect(await calls(page, "Designs")).toHaveLength(reads + 1);
    await page.getByRole("button", { name: "Keep" }).click();
    await page.locator(".review-bar").waitFor({ state: "detached" });
    expect(await calls(page, "RestoreDesign")).toEqual([]);
    await close();
  });

  it("undoes a created and a changed design, and keeps a failed restore on the bar", async () => {
    const made = design({ id: "d2", name: "Story" });
    const { page, close } = await openThread({
      answers: {
        Designs: [{ result: [design()] }, { result: [design(), made] }],
        RestoreDesign: [{ error: "design d1: no snapshot" }, { result: null }],
        DeleteDesign: { result: null },
      },
    });
    await emit(page, "agent:event", { kind: "user", id: "u1" });
    await emit(page, "design:changed", { projectId: "p1", designId: "d1", own: false });
    await emit(page, "designs:changed", { projectId: "p1" });
    await emit(page, "design:changed", { projectId: "p1", designId: "d2", own: false });
    await emit(page, "agent:event", { kind: "error", id: "turn", message: "The agent stopped." });
    await page.locator(".review-bar").waitFor();
    expect(await page.locator(".review-text").innerText()).toBe("Updated Launch, added Story");

    await page.getByRole("button", { name: "Undo" }).click();
    await page.locator(".review-failed").waitFor();
    expect((await calls(page)).filter((c) => c.op === "RestoreDesign" || c.op === "DeleteDesign")).toEqual([
      { op: "RestoreDesign", args: ["p1", "d1"] },
      { op: "DeleteDesign", args: ["p1", "d2"] },
    ]);
    expect(await page.locator(".review-text").innerText()).toBe("Updated Launch\nLaunch: design d1: no snapshot");
    // The thread keeps a line for what was undone, and then for the rest.
    const lines = async () => (await page.locator(".item.done").allInnerTexts()).map((t) => t.replace(/^✓\s*/, ""));
    expect(await lines()).toEqual(["Removed Story"]);

    await page.getByRole("button", { name: "Undo" }).click();
    await page.locator(".review-bar").waitFor({ state: "detached" });
    await expect.poll(lines).toEqual(["Removed Story", "Undid the changes to Launch"]);
    expect((await calls(page, "RestoreDesign")).map((c) => c.args)).toEqual([
      ["p1", "d1"],
      ["p1", "d1"],
    ]);
    expect(await calls(page, "DeleteDesign")).toHaveLength(1);
    await close();
  });
});
