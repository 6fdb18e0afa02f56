// "/connect": the checklist, the provider choice and the sign-in options
// against the stub bridge.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { calls, emit, newPage, settle, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";
import { agent, CLAUDE } from "./samples";

const env = withBrowser();

async function open(answers: Record<string, Answer | Answer[]>, viewport?: { width: number; height: number }) {
  const opened = await newPage(env.browser, { stub: { answers }, viewport });
  await opened.page.goto(env.servers.base + "/connect");
  return opened;
}

const checksOf = (page: Page) =>
  page.locator(".check").evaluateAll((els) => els.map((e) => `${(e as HTMLElement).dataset.state}: ${e.querySelector(".check-title")?.textContent}`));
const count = (page: Page) => page.locator(".checklist .count").textContent();

describe("connect", () => {
  it("ticks the checks off as the status moves and lets the person go on once ready", async () => {
    const { page, close } = await open({ AgentStatus: agent({ state: "checking" }) });
    await page.getByRole("heading", { name: "Connect Tamsel" }).waitFor();
    expect(await page.locator(".connect-head .lead").textContent()).toBe(
      "Tamsel is the designer in Lumarel. Pick the AI it runs on, then three checks and you are in.",
    );
    await expect.poll(() => count(page)).toBe("0 of 3 done");
    const go = page.getByRole("button", { name: "Continue" });
    expect(await go.isDisabled()).toBe(true);
    await emit(page, "agent:status", agent({ state: "starting", auth: "subscription" }).result);
    await expect.poll(() => checksOf(page)).toEqual([
      "done: Tamsel is set up",
      "done: Connected to your Claude account",
      "busy: Test session",
    ]);
    expect(await go.isDisabled()).toBe(true);
    await emit(page, "agent:status", agent({ state: "ready", auth: "subscription" }).result);
    await expect.poll(() => count(page)).toBe("3 of 3 done");
    await go.click();
    await page.waitForURL(env.servers.base + "/home");
    await close();
  });

  it("folds the install command away, copies it, and tries again", async () => {
    const { page, context, close } = await open({
      AgentStatus: [agent({ state: "install_required", detail: "Node.js 22 is missing" }), agent({ state: "ready" })],
      AgentInstallHelp: { result: "sudo apt install nodejs" },
    });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: env.servers.base });
    const setup = page.locator('[data-check="setup"]');
    await setup.getByRole("button", { name: "Show the command" }).click();
    await expect.poll(() => setup.locator(".command").textContent()).toBe("sudo apt install nodejs");
    expect(await setup.locator(".check-detail").first().textContent()).toBe("Node.js 22 is missing");
    // One "Check again" on the page: the checklist's.
    expect(await page.getByRole("button", { name: "Check again" }).count()).toBe(1);
    await setup.getByRole("button", { name: "Copy" }).click();
    await setup.getByRole("button", { name: "Copied" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("sudo apt install nodejs");
    await setup.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => count(page)).toBe("3 of 3 done");
    expect(await setup.locator(".command").count()).toBe(0);
    await close();
  });

  it("words a setup that could not download as what to do, and wraps the command between words", async () => {
    const command = "curl -fsSL https://deb.nodesource.com/setup_22.x | sudo -E bash - && sudo apt-get install -y nodejs";
    const { page, close } = await open(
      {
        AgentStatus: agent({ state: "install_required", detail: "Setting up Tamsel failed: nodejs.org answered 404 Not Found" }),
        AgentInstallHelp: { result: command },
      },
      { width: 1024, height: 640 },
    );
    const setup = page.locator('[data-check="setup"]');
    await expect.poll(() => setup.locator(".check-title").textContent()).toBe("Tamsel isn't set up yet");
    expect(await setup.locator(".check-detail").allTextContents()).toEqual([
      "Lumarel couldn't get what Tamsel needs. Check your internet connection, then try again. Or set it up yourself with the command.",
      "Details: nodejs.org answered 404 Not Found",
    ]);
    expect(await setup.locator(".command").count()).toBe(0);
    await setup.getByRole("button", { name: "Show the command" }).click();
    const box = setup.locator(".command");
    await box.waitFor();
    // Every line the box draws ends at a space: no word is cut.
    const lines = await box.evaluate((el) => {
      const text = el.firstChild!;
      const range = document.createRange();
      const tops = new Map<number, string>();
      for (let i = 0; i < text.textContent!.length; i++) {
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        const top = Math.round(range.getBoundingClientRect().top);
        tops.set(top, (tops.get(top) ?? "") + text.textContent![i]);
      }
      return [...tops.values()];
    });
    expect(lines.length).toBeGreaterThan(1);
    expect(lines.join("")).toBe(command);
    for (const line of lines.slice(0, -1)) expect(line.endsWith(" ")).toBe(true);
    await close();
  });

  // The longest the page gets: two providers, three checks and both sign-in
  // cards. "Continue" stays in the window at its default size (1440 x 900),
  // the test size and the smallest the window allows.
  it.each([
    [1440, 900],
    [1280, 800],
    [1024, 640],
  ])("keeps Continue in a %i x %i window without scrolling", async (width, height) => {
    const { page, close } = await open({ AgentStatus: agent({ state: "auth_required" }) }, { width, height });
    await page.getByRole("region", { name: "Use an Anthropic API key" }).waitFor();
    const go = page.getByRole("button", { name: "Continue" });
    const box = (await go.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.y + box.height).toBeLessThanOrEqual(height);
    expect(await page.locator(".page-body").evaluate((el) => el.scrollTop)).toBe(0);
    // Nothing covers it: a click there reaches the button.
    expect(
      await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.textContent,
        [box.x + box.width / 2, box.y + box.height / 2],
      ),
    ).toBe("Continue");
    await close();
  });

  it("keeps the last status as an error when asking fails", async () => {
    const { page, close } = await open({ AgentStatus: [agent({ state: "starting" }), { error: "" }] });
    await expect.poll(() => checksOf(page)).toContain("busy: Test session");
    await page.getByRole("button", { name: "Check again" }).first().click();
    const run = page.locator('[data-check="ready"]');
    await expect.poll(() => run.getAttribute("data-state")).toBe("failed");
    expect(await run.locator(".check-detail").textContent()).toBe("Something went wrong. Try again.");
    await run.getByRole("button", { name: "Retry" }).waitFor();
    await close();
  });

  it("picks the AI, and says when switching fails", async () => {
    const { page, close } = await open({
      AgentStatus: agent({ state: "ready" }),
      UseProvider: [{ error: "" }, { pending: true }],
    });
    const group = page.getByRole("radiogroup", { name: "The AI behind Tamsel" });
    await expect.poll(() => group.getByRole("radio", { checked: true }).locator(".provider-name").textContent()).toBe("Claude");
    await group.getByRole("radio", { name: /Codex/ }).click();
    await page.getByText("Couldn't switch. Try again.").waitFor();
    await group.getByRole("radio", { name: /Codex/ }).click();
    await group.locator(".spinner").waitFor();
    await settle(page, "UseProvider", { result: agent({ state: "ready", agent: "codex" }).result });
    await expect.poll(() => group.getByRole("radio", { checked: true }).locator(".provider-name").textContent()).toBe("Codex");
    expect(await page.getByText("Use the one you already pay for. You can switch any time.").count()).toBe(1);
    expect((await calls(page, "UseProvider")).map((c) => c.args)).toEqual([["codex"], ["codex"]]);
    await close();
  });

  it("has no provider choice with one provider", async () => {
    const { page, close } = await open({ AgentStatus: agent({ providers: [CLAUDE] }) });
    await expect.poll(() => count(page)).toBe("3 of 3 done");
    expect(await page.getByRole("radiogroup").count()).toBe(0);
    await close();
  });

  describe("sign-in options", () => {
    it("signs in through the browser, with the page to open and the code to paste", async () => {
      const { page, close } = await open({
        AgentStatus: agent({ state: "auth_required" }),
        AgentSignIn: { pending: true },
        AgentSignInCode: [{ error: "the code abc-123 was refused" }, { result: null }],
      });
      const card = page.getByRole("region", { name: "Sign in with Claude" });
      await card.getByText("Recommended").waitFor();
      expect(await card.locator(".note").textContent()).toBe("Uses your plan's limits.");
      await card.getByRole("button", { name: "Sign in with Claude" }).click();
      await card.getByRole("button", { name: "Waiting for the browser" }).waitFor();
      expect(await card.locator(".note").first().textContent()).toBe("Finish signing in in your browser.");
      await emit(page, "agent:login", { url: "https://claude.ai/oauth?code=1" });
      await card.getByRole("button", { name: "Open the sign-in page" }).click();
      expect((await waitForCalls(page, "runtime:openURL")).map((c) => c.args)).toEqual([["https://claude.ai/oauth?code=1"]]);
      await emit(page, "agent:login", { code: true });
      const code = card.getByPlaceholder("Paste the code from the browser");
      const send = card.getByRole("button", { name: "Send" });
      expect(await send.isDisabled()).toBe(true);
      await code.fill("  abc-123 \n");
      await send.click();
      // The refusal is shown without the code in it.
      await expect.poll(() => card.locator(".code-form .danger").textContent()).toBe("the code ••• was refused");
      expect(await code.inputValue()).toBe("");
      await code.fill("abc-124");
      await send.click();
      expect((await waitForCalls(page, "AgentSignInCode", 2)).map((c) => c.args)).toEqual([["abc-123"], ["abc-124"]]);
      await emit(page, "agent:login", { done: true });
      await code.waitFor({ state: "detached" });
      await settle(page, "AgentSignIn", { result: agent({ state: "ready", auth: "subscription", plan: "pro" }).result });
      await expect.poll(() => count(page)).toBe("3 of 3 done");
      expect(await page.locator('[data-check="connected"] .check-detail').textContent()).toBe("Using Claude Pro");
      await card.waitFor({ state: "detached" });
      await close();
    });

    it("shows a sign-in that did not finish", async () => {
      const { page, close } = await open({
        AgentStatus: agent({ state: "auth_required" }),
        AgentSignIn: { result: agent({ state: "auth_required", detail: "Sign-in did not finish: it took too long" }).result },
      });
      const card = page.getByRole("region", { name: "Sign in with Claude" });
      await card.getByRole("button", { name: "Sign in with Claude" }).click();
      await expect.poll(() => card.locator(".note.danger").textContent()).toBe("Sign-in did not finish: it took too long");
      await close();
    });

    it("never shows or logs the key it was given", async () => {
      const key = "sk-ant-api03-SECRET";
      const { page, close } = await open({
        AgentStatus: agent({ state: "auth_required" }),
        SetApiKey: [{ error: `invalid x-api-key: ${key}` }, { error: "" }],
      });
      const logged: string[] = [];
      page.on("console", (m) => logged.push(m.text()));
      const card = page.getByRole("region", { name: "Use an Anthropic API key" });
      await card.getByText("Usage is billed to your Anthropic account. The key stays in this computer's keychain.").waitFor();
      const field = card.getByLabel("API key");
      expect(await field.getAttribute("type")).toBe("password");
      await card.getByRole("button", { name: "Show key" }).click();
      expect(await field.getAttribute("type")).toBe("text");
      await card.getByRole("button", { name: "Hide key" }).click();
      expect(await field.getAttribute("type")).toBe("password");
      await field.fill(key);
      await card.getByRole("button", { name: "Save key" }).click();
      await expect.poll(() => card.locator(".note.danger").textContent()).toBe("invalid x-api-key: •••");
      await card.getByRole("button", { name: "Save key" }).click();
      await expect.poll(() => card.locator(".note.danger").textContent()).toBe("Couldn't use that key. Try again.");
      expect(await page.locator("body").innerText()).not.toContain(key);
      expect(logged.join("\n")).not.toContain(key);
      await close();
    });

    it("pastes a key from the clipboard, trimmed", async () => {
      const { page, context, close } = await open({ AgentStatus: agent({ state: "auth_required" }) });
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: env.servers.base });
      await page.evaluate(() => navigator.clipboard.writeText("  sk-ant-pasted\n"));
      const card = page.getByRole("region", { name: "Use an Anthropic API key" });
      await card.getByRole("button", { name: "Paste" }).click();
      await expect.poll(() => card.getByLabel("API key").inputValue()).toBe("sk-ant-pasted");
      await card.getByRole("button", { name: "Get a key from Anthropic" }).click();
      expect((await waitForCalls(page, "runtime:openURL")).map((c) => c.args)).toEqual([[CLAUDE.keyUrl]]);
      await close();
    });
  });
});
