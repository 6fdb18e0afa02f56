// What the browser tests share: the developer tool serving one design's
// live page, and Debian's chromium (its headless build where installed).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type Frame, type Page } from "playwright-core";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const dev = process.env.LUMAREL_DEV_BIN || join(repo, "build/tools/lumarel-dev/lumarel-dev");

export interface Served {
  live: string; // the design's live page
  stop: () => void;
}

// Serves a design folder with `lumarel-dev render design --serve` until
// stop is called.
async function serveDesign(design: string): Promise<Served> {
  const server: ChildProcess = spawn(dev, ["render", "design", design, "--serve"], { stdio: ["pipe", "pipe", "inherit"] });
  const live = await new Promise<string>((ok, fail) => {
    createInterface({ input: server.stdout! }).once("line", ok);
    server.once("exit", (code) => fail(new Error(`harness ended: ${code}`)));
  });
  return {
    live,
    stop: () => {
      server.stdin?.end();
      server.kill();
    },
  };
}

export interface LiveSession {
  live: string; // the design's live page
  browser: Browser;
  close: () => Promise<void>;
}

// Chromium's headless build where it is installed: the render engine draws
// designs in it, and it costs about half the full browser's work.
function browserPath(): string {
  const shell = "/usr/lib/chromium/chromium-headless-shell";
  return process.env.LUMAREL_BROWSER || (existsSync(shell) ? shell : "/usr/bin/chromium");
}

// A design's live page served, and a browser to open it in.
export async function openLive(design: string): Promise<LiveSession> {
  const served = await serveDesign(design);
  try {
    const browser = await chromium.launch({
      executablePath: browserPath(),
      args: ["--no-sandbox", "--disable-dev-shm-usage"],
    });
    return {
      live: served.live,
      browser,
      close: async () => {
        await browser.close();
        served.stop();
      },
    };
  } catch (e) {
    served.stop();
    throw e;
  }
}

// A plain page of another origin holding the live page in a frame: it keeps
// the frame's messages in window.got (and drain's marks apart from them),
// and window.send(m) posts to it.
export async function parentPage(session: LiveSession, extra = ""): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1200, height: 1200 } });
  await page.setContent(`<!doctype html><body style="margin:0">
      <iframe id="f" src="${session.live}" width="1080" height="1080" style="border:0"></iframe>
      ${extra}
      <script>
        window.got = [];
        window.marks = [];
        const f = document.getElementById("f");
        addEventListener("message", (e) => {
          if (e.source !== f.contentWindow) return;
          if (e.data && e.data.type === "test:drained") marks.push(e.data.mark);
          else got.push(e.data);
        });
        window.send = (m) => f.contentWindow.postMessage(m, "*");
      </script></body>`);
  return page;
}

// The live page in the parent page's frame.
export async function liveFrame(page: Page, session: LiveSession): Promise<Frame> {
  await page.waitForFunction(() => (window as any).got.length > 0, null, { timeout: 30_000 });
  return page.frames().find((f) => f.url().startsWith(session.live))!;
}

// heard counts the messages the frame has taken in since the first call,
// from any window; the count goes up after the page's own handling.
export function heard(frame: Frame): Promise<number> {
  return frame.evaluate(() => {
    const w = window as any;
    if (w.__heard === undefined) {
      w.__heard = 0;
      addEventListener("message", () => w.__heard++);
    }
    return w.__heard as number;
  });
}

export async function heardAll(frame: Frame, n: number): Promise<void> {
  await frame.waitForFunction((k) => (window as any).__heard >= k, n, { timeout: 20_000 });
}

// deliver posts messages to the frame from the parent page and waits until
// the frame has handled them all: a post crosses processes, so returning
// from the parent's evaluate proves nothing about the frame.
export async function deliver(page: Page, frame: Frame, messages: unknown[]): Promise<void> {
  const before = await heard(frame);
  await page.evaluate((ms) => ms.forEach((m) => (window as any).send(m)), messages);
  await heardAll(frame, before + messages.length);
}

let marks = 0;

// drain returns once the parent page holds everything the frame had due
// to post: two display frames there, then a mark posted behind them (posts
// from one window to another keep their order).
export async function drain(page: Page, frame: Frame): Promise<void> {
  const mark = ++marks;
  await frame.evaluate(
    (m) =>
      new Promise<void>((done) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() =>
            setTimeout(() => {
              parent.postMessage({ type: "test:drained", mark: m }, "*");
              done();
            }, 0),
          ),
        ),
      ),
    mark,
  );
  await page.waitForFunction((m) => (window as any).marks.includes(m), mark, { timeout: 20_000 });
}
