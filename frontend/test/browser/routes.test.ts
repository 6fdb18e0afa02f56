import { describe, expect, it } from "vitest";

import { ROUTES } from "../../src/routes";
import { newPage, withBrowser } from "../harness/browser";

const env = withBrowser();

// The 3D library and the vector module load only where a page draws them.
const HEAVY = /\/assets\/(scene3d-draw-[^/]+\.js|[^/]+\.wasm)$/;

describe("routes", () => {
  // The design page shows a project: without one it sends the person to
  // the projects.
  const pages = ROUTES.filter((r) => r.path && r.path !== "/lumarel").map((r) => [r.path, r.title] as const);

  const cases: (readonly [string, string])[] = [
    ...pages,
    ["/lumarel", "Projects"],
    ["/lumarel?p=p%201", "Lumarel by Ondrel"],
    ["/home?new=1", "Projects"],
    ["/home/", "Projects"],
  ];
  it.each(cases)(
    "%s is its page, titled %j, drawn without errors",
    async (path, title) => {
      const { page, close } = await newPage(env.browser);
      const errors: string[] = [];
      const heavy: string[] = [];
      page.on("pageerror", (e) => errors.push(e.message));
      page.on("console", (m) => {
        if (m.type() === "error") errors.push(m.text());
      });
      page.on("request", (r) => {
        if (HEAVY.test(new URL(r.url()).pathname)) heavy.push(r.url());
      });
      const resp = await page.goto(env.servers.base + path);
      expect(resp?.status()).toBe(200);
      await expect.poll(() => page.title()).toBe(title);
      await page.locator(".titlebar").waitFor();
      await page.waitForLoadState("networkidle");
      expect(errors).toEqual([]);
      expect(heavy).toEqual([]);
      await close();
    },
  );

  it.each(["/nowhere", "/home/projects", "/settings.htm"])("%s is the 404 page", async (path) => {
    const { page, close } = await newPage(env.browser);
    const resp = await page.goto(env.servers.base + path);
    expect(resp?.status()).toBe(404);
    await expect.poll(() => page.title()).toBe("404: This page could not be found.");
    await expect.poll(() => page.locator("h2").textContent()).toBe("This page could not be found.");
    await close();
  });

  it("serves the manifest and every icon it and the pages name", async () => {
    const { page, close } = await newPage(env.browser);
    await page.goto(env.servers.base + "/home");
    const icons = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLLinkElement>("link[rel~=icon], link[rel=apple-touch-icon]")].map((l) => ({
        href: l.getAttribute("href")!,
        sizes: l.getAttribute("sizes"),
      })),
    );
    const manifest = await (await fetch(env.servers.base + "/site.webmanifest")).json();
    expect(manifest).toMatchObject({
      name: "Lumarel by Ondrel",
      short_name: "Lumarel",
      theme_color: "#0b0b0c",
      background_color: "#ffffff",
      display: "standalone",
    });
    expect(manifest.icons.map((i: { sizes: string; purpose?: string }) => `${i.sizes} ${i.purpose ?? ""}`.trim())).toEqual([
      "192x192",
      "512x512",
      "512x512 maskable",
    ]);
    const wanted = [
      ...icons.map((i) => [i.href, i.sizes?.split("x")[0]] as const),
      ...manifest.icons.map((i: { src: string; sizes: string }) => [i.src, i.sizes.split("x")[0]] as const),
    ];
    expect(icons.map((i) => i.href).sort()).toEqual(
      ["/apple-touch-icon.png", "/favicon.ico", "/icon-16.png", "/icon-32.png", "/icon.svg"].sort(),
    );
    for (const [href, size] of wanted) {
      const drawn = await page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        return img.naturalWidth;
      }, href);
      if (size) expect(drawn, href).toBe(Number(size));
      else expect(drawn, href).toBeGreaterThan(0);
    }
    await close();
  });

  it("lists the open-source licences on the about page, as text", async () => {
    const { page, close } = await newPage(env.browser);
    await page.goto(env.servers.base + "/about");
    await page.getByRole("heading", { name: "Open-source licences" }).waitFor();
    const react = page.locator(".licences li", { has: page.locator(".licence-name", { hasText: /^react$/ }) });
    await react.locator("summary").click();
    expect(await react.locator("pre").textContent()).toContain("Permission is hereby granted");
    expect(await page.locator(".licences li").count()).toBeGreaterThan(20);
    await close();
  });
});
