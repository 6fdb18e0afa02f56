// "/settings": the tabs, the connection, brands and updates against the
// stub bridge.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { calls, emit, newPage, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";
import { agent, CODEX, SIGNED_IN } from "./samples";

const env = withBrowser();

async function open(path: string, answers: Record<string, Answer | Answer[]> = {}) {
  const opened = await newPage(env.browser, { stub: { answers: { Auth: SIGNED_IN, AgentStatus: agent({}), ...answers } } });
  await opened.page.goto(env.servers.base + path);
  return opened;
}

const toastText = (page: Page) => page.locator(".toast-message").textContent();
const row = (page: Page, label: string) => page.getByRole("group", { name: label }).locator(".row-value");

const MODELS = [
  { id: "opus", name: "Opus" },
  { id: "sonnet", name: "Sonnet" },
];

describe("settings", () => {
  it.each([
    ["/settings?tab=bogus", "Account"],
    ["/settings", "Account"],
    ["/settings?tab=updates", "Updates"],
  ])("%s shows the %s tab", async (path, tab) => {
    const { page, close } = await open(path, { Version: { result: { version: "0.1.0-beta.18", channel: "beta" } } });
    const nav = page.getByRole("navigation", { name: "Settings sections" });
    expect(await nav.getByRole("button").allTextContents()).toEqual(["Account", "Connection", "Brands", "Updates", "Advanced"]);
    await expect.poll(() => nav.locator("[aria-current=page]").textContent()).toBe(tab);
    await close();
  });

  it("shows the account and switches tabs in place of the address", async () => {
    const { page, close } = await open("/settings?tab=bogus", {
      Auth: { result: { signedIn: true, account: { id: "u", name: "Sam Sample", email: "" } } },
      Brands: { result: [] },
    });
    await expect.poll(() => row(page, "Name").textContent()).toBe("Sam Sample");
    expect(await row(page, "Email").textContent()).toBe("-");
    expect(await row(page, "Picture").textContent()).toBe("SS");
    const before = await page.evaluate(() => history.length);
    await page.getByRole("button", { name: "Brands" }).click();
    await page.waitForURL(env.servers.base + "/settings?tab=brands");
    expect(await page.evaluate(() => history.length)).toBe(before);
    expect(await page.locator(".empty-line").textContent()).toBe(
      "No brands yet. In a project, attach 3 to 5 of your posters, type / and pick Catch my brand.",
    );
    await close();
  });

  describe("connection", () => {
    it.each([
      ["a provider's", agent({}), "Claude's default"],
      ["no provider's", agent({ agent: "gone" }), "The default"],
    ])("a status without models reads %s default", async (_, status, words) => {
      const { page, close } = await open("/settings?tab=connection", { AgentStatus: status });
      await expect.poll(() => row(page, "Model").textContent()).toBe(words);
      expect(await page.getByRole("group", { name: "Thinking" }).count()).toBe(0);
      await close();
    });

    it("shows a chosen model at once and puts the old one back when the agent refuses it", async () => {
      const { page, close } = await open("/settings?tab=connection", {
        AgentStatus: agent({ models: MODELS, model: "opus", thoughts: [{ id: "high", name: "High" }] }),
        SetModel: [{ error: "the agent refused the model" }, { result: null }],
      });
      const model = page.getByRole("button", { name: "Model" });
      await expect.poll(() => model.textContent()).toBe("Opus");
      await expect.poll(() => row(page, "Thinking").textContent()).toBe("Choose a level");
      await model.click();
      await page.getByRole("menuitemcheckbox", { name: "Sonnet" }).click();
      await expect.poll(() => toastText(page)).toBe("the agent refused the model");
      expect(await model.textContent()).toBe("Opus");
      await model.click();
      expect(await page.getByRole("menuitemcheckbox", { name: "Opus" }).getAttribute("aria-checked")).toBe("true");
      await page.getByRole("menuitemcheckbox", { name: "Sonnet" }).click();
      await expect.poll(() => model.textContent()).toBe("Sonnet");
      expect((await calls(page, "SetModel")).map((c) => c.args)).toEqual([["sonnet"], ["sonnet"]]);
      await close();
    });

    it("follows the agent's status and reconnects on request", async () => {
      const { page, close } = await open("/settings?tab=connection", {
        AgentStatus: agent({ state: "crashed", detail: "the adapter exited with status 1" }),
      });
      await expect.poll(() => row(page, "Status").textContent()).toBe("Stopped");
      expect(await page.locator(".detail").textContent()).toBe("the adapter exited with status 1");
      await emit(page, "agent:status", agent({ state: "ready", auth: "subscription", plan: "max", account: "sam@example.com" }).result);
      await expect.poll(() => row(page, "Status").textContent()).toBe("Connected");
      expect(await row(page, "Signed in with").textContent()).toBe("Claude Max · sam@example.comChange");
      await page.getByRole("button", { name: "Reconnect" }).click();
      await waitForCalls(page, "AgentStatus", 2);
      await close();
    });

    it("offers the sign-in options to a set-up agent without a sign-in, and after Change", async () => {
      const { page, close } = await open("/settings?tab=connection", {
        AgentStatus: agent({ state: "auth_required" }),
        SetApiKey: { result: agent({ state: "ready", auth: "api_key" }).result },
      });
      const keyCard = page.getByRole("region", { name: "Use an Anthropic API key" });
      await keyCard.getByLabel("API key").fill("  sk-ant-test  ");
      await keyCard.getByRole("button", { name: "Save key" }).click();
      await expect.poll(() => toastText(page)).toBe("Tamsel now uses your API key");
      expect((await calls(page, "SetApiKey")).map((c) => c.args)).toEqual([["sk-ant-test"]]);
      await keyCard.waitFor({ state: "detached" });
      expect(await row(page, "Signed in with").textContent()).toBe("Anthropic API keyChange");
      await page.getByRole("button", { name: "Change" }).click();
      await keyCard.getByText("In use").waitFor();
      await page.getByRole("button", { name: "Keep it" }).click();
      await keyCard.waitFor({ state: "detached" });
      await close();
    });

    it("switches the AI behind Tamsel", async () => {
      const { page, close } = await open("/settings?tab=connection", {
        UseProvider: { result: agent({ agent: "codex" }).result },
      });
      const card = page.getByRole("region", { name: "The AI behind Tamsel" });
      await card.getByText("Use the one you already pay for. Switching keeps your projects.").waitFor();
      expect(await card.locator(".provider-name").allTextContents()).toEqual(["Claude by Anthropic", "Codex by OpenAI"]);
      await card.getByRole("button", { name: /Codex by OpenAI/ }).click();
      await expect.poll(() => toastText(page)).toBe("Tamsel now runs on Codex");
      expect((await calls(page, "UseProvider")).map((c) => c.args)).toEqual([[CODEX.id]]);
      await expect.poll(() => page.locator(".settings-card p").first().textContent()).toBe(
        "Lumarel's designer, running on Codex on this computer.",
      );
      await close();
    });
  });

  describe("brands", () => {
    const acme = { code: "acme", name: "Acme", colors: ["#ff5a36", "#161616", "red;background:url(x)", "#f4f1ea"], refs: 1, updated: "" };

    it("keeps the code and name of a rename with both fields blank", async () => {
      const { page, close } = await open("/settings?tab=brands", {
        Brands: { result: [acme] },
        RenameBrand: { result: acme },
      });
      const brand = page.locator(".brand");
      await expect.poll(() => brand.locator(".brand-meta").textContent()).toBe("@acme · learned from 1 poster");
      // Only colours are drawn as dots.
      expect(await brand.locator(".dot").count()).toBe(3);
      await brand.getByRole("button", { name: "Rename" }).click();
      expect(await brand.getByLabel("Brand name").getAttribute("placeholder")).toBe("Acme");
      await brand.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => toastText(page)).toBe("Saved as @acme");
      expect((await calls(page, "RenameBrand")).map((c) => c.args)).toEqual([["acme", "acme", "Acme"]]);
      await waitForCalls(page, "Brands", 2);
      await close();
    });

    it("renames into new fields and shows a refusal in place", async () => {
      const { page, close } = await open("/settings?tab=brands", {
        Brands: { result: [acme] },
        RenameBrand: [{ error: "" }, { result: { ...acme, code: "acme2", name: "Acme Two" } }],
      });
      const brand = page.locator(".brand");
      await brand.getByRole("button", { name: "Rename" }).click();
      await brand.getByLabel("Brand name").fill(" Acme Two ");
      await brand.getByLabel("code").fill("acme2");
      await brand.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => brand.locator(".note.danger").textContent()).toBe("Couldn't rename that brand.");
      await brand.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => toastText(page)).toBe("Saved as @acme2");
      expect((await calls(page, "RenameBrand")).map((c) => c.args)).toEqual([
        ["acme", "acme2", "Acme Two"],
        ["acme", "acme2", "Acme Two"],
      ]);
      await close();
    });

    it("deletes a brand after asking", async () => {
      const { page, close } = await open("/settings?tab=brands", {
        Brands: [{ result: [{ ...acme, refs: 4 }] }, { result: [] }],
        DeleteBrand: { result: null },
      });
      await expect.poll(() => page.locator(".brand-meta").textContent()).toBe("@acme · learned from 4 posters");
      await page.getByRole("button", { name: "Delete" }).click();
      const dialog = page.getByRole("dialog", { name: "Delete @acme?" });
      expect(await dialog.locator(".dialog-description").textContent()).toBe("Projects that used it keep their copy.");
      await dialog.getByRole("button", { name: "Delete" }).click();
      await expect.poll(() => toastText(page)).toBe("Deleted @acme");
      expect((await calls(page, "DeleteBrand")).map((c) => c.args)).toEqual([["acme"]]);
      await page.locator(".empty-line").waitFor();
      await close();
    });
  });

  it.each([
    [{ version: "0.1.0-beta.18", channel: "beta", update: "0.1.0-beta.19" }, "Beta", "0.1.0-beta.19", "Version 0.1.0-beta.19 is ready"],
    [{ version: "1.0.0", channel: "stable" }, "Stable", "You have the latest version", "Lumarel is up to date"],
  ])("updates: %j", async (version, channel, available, checked) => {
    const { page, close } = await open("/settings?tab=updates", { Version: { result: version } });
    await expect.poll(() => row(page, "Available").textContent()).toBe(available);
    expect(await row(page, "Version").textContent()).toBe(version.version);
    expect(await row(page, "Channel").textContent()).toBe(channel);
    expect(await page.locator(".toast").count()).toBe(0);
    await page.getByRole("button", { name: "Check for updates" }).click();
    await expect.poll(() => toastText(page)).toBe(checked);
    expect(await calls(page, "Version")).toHaveLength(2);
    expect(await calls(page, "CheckForUpdate")).toEqual([]);
    await close();
  });

  it("opens the log and clears the cache through the shell, saying what it freed", async () => {
    const { page, close } = await open("/settings?tab=advanced", {
      OpenLog: [{ result: null }, { error: "Lumarel keeps no log on this computer" }],
      ClearCache: { result: { thumbnails: 4, previews: 30, bytes: 12_400_000 } },
    });
    await page.getByRole("region", { name: "Advanced" }).waitFor();
    expect(opNames).toEqual(expect.arrayContaining(["OpenLog", "ClearCache"]));
    expect(await page.getByRole("region", { name: "Advanced" }).getByRole("group").allTextContents()).toEqual([
      "LogWhat Lumarel noted while it ran, for reporting a problem.Open log",
      "CacheThumbnails and render previews. Projects stay.Clear cache",
    ]);
    await page.getByRole("button", { name: "Open log" }).click();
    await waitForCalls(page, "OpenLog");
    await page.getByRole("button", { name: "Open log" }).click();
    await expect.poll(() => toastText(page)).toBe("Lumarel keeps no log on this computer");
    await page.getByRole("button", { name: "Clear cache" }).click();
    await expect.poll(() => toastText(page)).toBe("Cache cleared: 12 MB freed");
    expect(await calls(page, "ClearCache")).toHaveLength(1);
    await close();
  });
});
