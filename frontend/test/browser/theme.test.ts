import { describe, expect, it } from "vitest";

import { calls, newPage, withBrowser } from "../harness/browser";

const env = withBrowser();

const isDark = () => document.documentElement.classList.contains("dark");
const backgrounds = async (page: Parameters<typeof calls>[0]) =>
  (await calls(page, "runtime:setBackground")).map((c) => c.args);

describe("theme", () => {
  it('"system" follows the system into dark without a reload and darkens the window', async () => {
    const { page, close } = await newPage(env.browser, { colorScheme: "light" });
    await page.goto(env.servers.base + "/home");
    await expect.poll(() => backgrounds(page)).toEqual([[255, 255, 255, 255]]);
    expect(await page.evaluate(isDark)).toBe(false);
    await page.evaluate(() => ((window as unknown as { __sameDocument: boolean }).__sameDocument = true));

    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(isDark);
    await expect.poll(() => backgrounds(page)).toEqual([
      [255, 255, 255, 255],
      [11, 11, 12, 255],
    ]);
    expect(await page.evaluate(() => (window as unknown as { __sameDocument?: boolean }).__sameDocument)).toBe(true);
    const body = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(body).toBe("rgb(11, 11, 12)");

    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
    await expect.poll(async () => (await backgrounds(page)).at(-1)).toEqual([255, 255, 255, 255]);
    await close();
  });

  it.each([
    ["dark", "light", true],
    ["light", "dark", false],
    ["system", "dark", true],
    ["nonsense", "dark", true],
  ] as const)('stored %j under a %s system is dark (%j) before any page script runs', async (theme, scheme, dark) => {
    const { page, close } = await newPage(env.browser, { colorScheme: scheme, storage: { "lumarel.theme": theme } });
    // Hold the page's scripts back: only the inline pre-paint script, which
    // the page's security policy must let run, can set the class.
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    await page.route(/\/assets\/.*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(env.servers.base + "/settings", { waitUntil: "commit" });
    await page.waitForSelector("#root", { state: "attached" });
    expect(await page.evaluate(isDark)).toBe(dark);
    // Only the page's HTML is there: the title bar it paints is empty.
    expect(await page.evaluate(() => document.querySelector(".titlebar")?.childElementCount)).toBe(0);
    release();
    await page.locator(".titlebar > div").first().waitFor();
    expect(await page.evaluate(isDark)).toBe(dark);
    await close();
  });
});
