// "/about" and "/kit-preview": pages that call nothing.
import { describe, expect, it } from "vitest";

import { calls, newPage, withBrowser } from "../harness/browser";

const env = withBrowser();

describe("about and kit samples", () => {
  it("tells the story and goes back", async () => {
    const { page, close } = await newPage(env.browser);
    await page.goto(env.servers.base + "/home");
    await page.goto(env.servers.base + "/about");
    await page.getByRole("heading", { name: "Our story" }).waitFor();
    await page.getByRole("button", { name: "Back" }).click();
    await page.waitForURL(env.servers.base + "/home");
    await close();
  });

  it("draws every sample poster with the kit and asks the back end nothing", async () => {
    const { page, close } = await newPage(env.browser);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(env.servers.base + "/kit-preview");
    const samples = page.locator(".kit-sample");
    await expect.poll(() => samples.count()).toBe(4);
    for (let i = 0; i < 4; i++) {
      // Ground, words and ornaments: each a kit layer, none drawn as a failure.
      expect(await samples.nth(i).locator("[data-kit]").count()).toBeGreaterThanOrEqual(3);
    }
    expect(await page.locator("[data-placeholder]").count()).toBe(0);
    expect(await page.locator(".kit-sample figcaption").allTextContents()).toEqual([
      "Feed, paper · 1080 x 1440",
      "Square, blue · 1080 x 1080",
      "Story, pink · 1080 x 1920",
      "LinkedIn, ink · 1080 x 1350",
    ]);
    expect((await calls(page)).filter((c) => !c.op.startsWith("runtime:") && c.op !== "UpdateState")).toEqual([]);
    expect(errors).toEqual([]);
    await close();
  });
});
