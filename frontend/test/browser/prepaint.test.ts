// What a page shows before its script has run: a start and every page switch
// paint the house background and the title bar at once, never a blank window.
import { describe, expect, it } from "vitest";

import { ROUTES } from "../../src/routes";
import { withBrowser } from "../harness/browser";

const env = withBrowser();

describe("before the page's script runs", () => {
  it.each(ROUTES.filter((r) => r.path !== "").map((r) => [r.path, r.file]))(
    "%s paints its title bar on the house background",
    async (path) => {
      for (const scheme of ["light", "dark"] as const) {
        const context = await env.browser.newContext({
          javaScriptEnabled: false,
          viewport: { width: 1280, height: 800 },
          colorScheme: scheme,
        });
        const page = await context.newPage();
        await page.goto(env.servers.base + (path === "/" ? "/" : path));
        const bar = page.locator(".titlebar");
        expect(await bar.boundingBox(), `${path} ${scheme}`).toEqual({ x: 0, y: 0, width: 1280, height: 44 });
        // Read through the browser's tools, not the page's scripts: the bar's
        // line shows against the body, and both have the house colours.
        const style = await bar.evaluate((el) => {
          const s = getComputedStyle(el);
          return { line: s.borderBottomColor, bar: s.backgroundColor, body: getComputedStyle(document.body).backgroundColor };
        });
        expect(style.bar, `${path} ${scheme}`).toBe(style.body);
        expect(style.line, `${path} ${scheme}`).not.toBe(style.body);
        expect(style.body, `${path} ${scheme}`).not.toBe("rgba(0, 0, 0, 0)");
        await context.close();
      }
    },
  );
});
