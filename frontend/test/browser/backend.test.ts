// The page against the real back end: a test build of the shell
// (`lumarel-call --serve`) answers the bridge over loopback HTTP with the
// shell's own bridge script, over a work root in a temporary folder.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { launch, newBackendPage, startBackend, type Backend } from "../harness/browser";
import { FRONTEND, OUT } from "../harness/server";

// The program is built with the shell (CMake); LUMAREL_CALL names another.
const program = process.env.LUMAREL_CALL || resolve(FRONTEND, "../build/tools/lumarel-call/lumarel-call");
const present = existsSync(program);

describe.skipIf(!present)(`the page on the real back end (${program})`, () => {
  let backend: Backend;
  let browser: Browser;
  const home = mkdtempSync(join(tmpdir(), "lumarel-backend-"));
  beforeAll(async () => {
    backend = await startBackend(program, {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      TMPDIR: home,
    });
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it("draws the page with the shell's bridge and works the window through it", async () => {
    const { page, close } = await newBackendPage(browser, backend, OUT);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${backend.base}/home?token=${backend.token}`);
    await expect.poll(() => page.title()).toBe("Projects");
    const maximise = page.getByRole("button", { name: /^(Maximise|Restore)$/ });
    await maximise.waitFor();
    expect(await page.evaluate(() => window.__lumarelBridge?.isDesktop)).toBe(true);
    await maximise.click();
    const answer = await page.evaluate(() => window.__lumarelBridge!.call("runtime:quit", []).catch((e: Error) => e.message));
    expect(answer).toMatch(/^unknown operation/);
    expect(errors).toEqual([]);
    await close();
  });
});
