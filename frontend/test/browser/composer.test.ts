// The composer with designs picked on the board: which design a prompt goes
// to and whether it names the picked designs, in chromium.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { launch, newPage, waitForCalls } from "../harness/browser";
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

describe("sending with picked designs", () => {
  it.each([
    ["two picked designs send both", "d2,d3", "", ["p1", "d2", { text: "Bolder", images: [], layerIds: [], mode: "creative", designIds: ["d2", "d3"] }]],
    ["one picked design sends none", "d1", "hero,bg", ["p1", "d1", { text: "Bolder", images: [], layerIds: ["hero", "bg"], mode: "creative" }]],
  ])("%s", async (_, picked, selected, args) => {
    const opened = await newPage(browser, { stub: { answers: { Send: { result: null } } } });
    const { page } = opened;
    await page.goto(`${modules.base}/test/browser/fixtures/index.html?f=composer&picked=${picked}&selected=${selected}`);
    await page.waitForFunction(() => document.title === "ready");
    if (selected) {
      // Names from the frame's code layers first, then from the scene.
      expect(await page.locator(".chip.changing .chip-names").innerText()).toBe("Hero photo, Background");
    }
    await page.getByRole("textbox", { name: "Message to Tamsel" }).fill("Bolder");
    await page.keyboard.press("Enter");
    expect((await waitForCalls(page, "Send"))[0].args).toEqual(args);
    await opened.close();
  }, 60_000);

  it("clears the selection from the Changing chip", async () => {
    const opened = await newPage(browser, { stub: { answers: {} } });
    const { page } = opened;
    await page.goto(`${modules.base}/test/browser/fixtures/index.html?f=composer&picked=d1&selected=hero`);
    await page.waitForFunction(() => document.title === "ready");
    await page.getByRole("button", { name: "Clear the selection" }).click();
    await page.locator(".chip.changing").waitFor({ state: "detached" });
    await opened.close();
  });
});
