import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { newPage, withBrowser } from "../harness/browser";

const env = withBrowser();

type Probe = Window & { __violations: string[]; __ran?: string[] };

async function openWatched(): Promise<{ page: Page; close: () => Promise<void> }> {
  const opened = await newPage(env.browser);
  await opened.context.addInitScript(() => {
    const w = window as unknown as Probe;
    w.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      w.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`),
    );
  });
  await opened.page.goto(env.servers.base + "/home");
  await opened.page.locator(".titlebar").waitFor();
  return opened;
}

const violations = (page: Page) => page.evaluate(() => (window as unknown as Probe).__violations);

describe("the pages' security policy", () => {
  it("runs no script that text put into the page brings along", async () => {
    const { page, close } = await openWatched();
    await page.evaluate(() => {
      const w = window as unknown as Probe;
      w.__ran = [];
      const box = document.createElement("div");
      box.innerHTML = `<img src="data:," onerror="__ran.push('handler')"><a href="javascript:__ran.push('link')">x</a>`;
      document.body.append(box);
      const s = document.createElement("script");
      s.textContent = "__ran.push('inline')";
      document.body.append(s);
      box.querySelector("a")!.click();
      const remote = document.createElement("script");
      remote.src = "http://127.0.0.1:9/x.js";
      document.body.append(remote);
    });
    await expect.poll(() => violations(page)).toEqual(
      expect.arrayContaining([
        "script-src-attr inline",
        "script-src-elem inline",
        "script-src-elem http://127.0.0.1:9/x.js",
      ]),
    );
    expect(await page.evaluate(() => (window as unknown as Probe).__ran)).toEqual([]);
    await close();
  });

  it("lets frames come from the loopback tool server only", async () => {
    const { page, close } = await openWatched();
    const good = env.servers.liveURL("0123456789abcdef", "d_01-launch");
    const bad = env.servers.liveBase.replace("127.0.0.1", "localhost") + "/frame.html";
    const ready = page.evaluate(
      () =>
        new Promise<string>((resolve) =>
          window.addEventListener("message", (e) => {
            if (e.data?.type === "lumarel:ready") resolve(e.origin);
          }),
        ),
    );
    await page.evaluate(
      ([a, b]) => {
        for (const src of [a, b]) {
          const f = document.createElement("iframe");
          f.src = src;
          document.body.append(f);
        }
      },
      [good, bad],
    );
    expect(await ready).toBe(env.servers.liveBase);
    await expect.poll(() => violations(page)).toContain(`frame-src ${new URL(bad).origin}`);
    expect(env.servers.liveRequests).toEqual([new URL(good).pathname]);
    await close();
  });
});
