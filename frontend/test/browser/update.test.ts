import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import type { UpdateState } from "../../src/bridge/types";
import { calls, emit, idle, newPage, settle, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";

const env = withBrowser();

const optional: UpdateState = {
  current: "0.1.0-beta.18",
  available: true,
  required: false,
  version: "0.1.0",
  size: 87_400_000,
  silent: true,
  installable: true,
};
const required: UpdateState = { ...optional, required: true };

async function open(state: UpdateState | null, more: Record<string, Answer | Answer[]> = {}, path = "/home") {
  const answers: Record<string, Answer | Answer[]> = { ...more };
  if (state) answers.UpdateState = { result: state };
  const opened = await newPage(env.browser, { stub: { answers } });
  await opened.page.goto(env.servers.base + path);
  await opened.page.locator(".titlebar").waitFor();
  return opened;
}

const dialog = (page: Page) => page.getByRole("dialog");
const button = (page: Page, name: string) => dialog(page).getByRole("button", { name, exact: true });

describe("update dialog", () => {
  it("asks for a required update with no way around it", async () => {
    const { page, close } = await open(required);
    await expect.poll(() => dialog(page).getByRole("heading").textContent()).toBe("Update Lumarel to keep going");
    expect(await dialog(page).textContent()).toContain(
      "This version (0.1.0-beta.18) is no longer supported. Lumarel 0.1.0 is ready.",
    );
    expect(await button(page, "Later").count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 400);
    // An event after the key and the click: once it shows, they were handled.
    await emit(page, "update:state", { ...required, version: "0.1.1" });
    await expect.poll(() => dialog(page).textContent()).toContain("Lumarel 0.1.1 is ready.");
    expect(await dialog(page).isVisible()).toBe(true);
    await close();
  });

  it("downloads with progress, then installs", async () => {
    const { page, close } = await open(optional, { InstallUpdate: { pending: true } });
    await button(page, "Update now").click();
    await waitForCalls(page, "InstallUpdate");
    await expect.poll(() => button(page, "Downloading 0%").count()).toBe(1);
    expect(await button(page, "Later").count()).toBe(0);
    await page.keyboard.press("Escape");
    await emit(page, "update:progress", { done: 50, total: 100 });
    await expect.poll(() => button(page, "Downloading 50%").isDisabled()).toBe(true);
    await emit(page, "update:progress", { done: 100, total: 100 });
    await expect.poll(() => button(page, "Installing").count()).toBe(1);
    expect(await dialog(page).isVisible()).toBe(true);
    await close();
  });

  it.each([
    ["the download did not match its checksum, so it was not used", "the download did not match its checksum, so it was not used"],
    ["", "The update did not download. Try again."],
  ])("shows a failed install's text %j as %j and lets the person try again", async (error, shown) => {
    const { page, close } = await open(optional, { InstallUpdate: { pending: true } });
    await button(page, "Update now").click();
    await settle(page, "InstallUpdate", { error });
    await expect.poll(() => dialog(page).locator(".update-foot.danger").textContent()).toBe(shown);
    expect(await button(page, "Update now").isEnabled()).toBe(true);
    expect(await button(page, "Later").count()).toBe(1);
    await close();
  });

  it('"Later" puts off this version across pages, not a newer one', async () => {
    const { page, close } = await open(optional);
    await button(page, "Later").click();
    await expect.poll(() => dialog(page).count()).toBe(0);
    await page.goto(env.servers.base + "/settings");
    await page.locator(".titlebar").waitFor();
    await waitForCalls(page, "UpdateState");
    await emit(page, "update:state", optional);
    await idle(page);
    expect(await dialog(page).count()).toBe(0);
    await emit(page, "update:state", { ...optional, version: "0.1.1" });
    await expect.poll(() => dialog(page).textContent()).toContain("Lumarel 0.1.1 is ready. You have 0.1.0-beta.18.");
    await close();
  });

  it("stays away while no update is available, and comes when one is found", async () => {
    const { page, close } = await open(null);
    await waitForCalls(page, "UpdateState");
    expect(await dialog(page).count()).toBe(0);
    await emit(page, "update:state", required);
    await expect.poll(() => dialog(page).isVisible()).toBe(true);
    await close();
  });

  it("shows release notes and the failed note as text, with the website link", async () => {
    const notes = '<img src=x onerror="window.__pwned=1">Faster previews\n<b>New looks</b>';
    const { page, close } = await open({ ...optional, notes, failed: "0.1.0" });
    const box = dialog(page).locator(".update-notes p");
    await expect.poll(() => box.textContent()).toBe(notes);
    expect(await box.locator("img, b").count()).toBe(0);
    expect((await box.innerText()).split("\n")).toEqual([
      '<img src=x onerror="window.__pwned=1">Faster previews',
      "<b>New looks</b>",
    ]);
    expect(await dialog(page).locator(".update-foot").textContent()).toBe(
      "A 87 MB download, checked before it runs. Lumarel closes, updates and opens again; your projects are saved first.",
    );
    expect(await dialog(page).locator(".update-failed").textContent()).toBe(
      "Lumarel 0.1.0 downloaded but did not install. Choose Update now to try again, or download it from the website.",
    );
    await dialog(page).getByRole("button", { name: "download it from the website" }).click();
    expect((await waitForCalls(page, "runtime:openURL")).map((c) => c.args)).toEqual([["https://lumarel.app/"]]);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await calls(page, "InstallUpdate")).toEqual([]);
    await close();
  });

  it("lets the person past a required update this copy cannot install, and offers the download page", async () => {
    const { page, close } = await open({ ...required, installable: false, silent: false, failed: "0.1.0" });
    await expect.poll(() => dialog(page).getByRole("heading").textContent()).toBe("Update Lumarel to keep going");
    const text = await dialog(page).textContent();
    expect(text).toContain("This copy of Lumarel cannot update itself. Lumarel 0.1.0 is on the download page.");
    expect(text).not.toMatch(/unpack|start the new|Update now/);
    expect(await button(page, "Update now").count()).toBe(0);
    await button(page, "Open the download page").click();
    expect((await waitForCalls(page, "runtime:openURL")).map((c) => c.args)).toEqual([["https://lumarel.app/"]]);
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);
    expect(await calls(page, "InstallUpdate")).toEqual([]);
    // Put off for this session: the next page does not ask again.
    await page.goto(env.servers.base + "/settings");
    await page.locator(".titlebar").waitFor();
    await waitForCalls(page, "UpdateState");
    await idle(page);
    expect(await dialog(page).count()).toBe(0);
    await close();
  });
});
