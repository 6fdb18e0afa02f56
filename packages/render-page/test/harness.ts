// What the browser tests share: the developer tool serving one design's
// live page, and Debian's chromium.
import { spawn, type ChildProcess } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type Page } from "playwright-core";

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

// A design's live page served, and a browser to open it in.
export async function openLive(design: string): Promise<LiveSession> {
  const served = await serveDesign(design);
  try {
    const browser = await chromium.launch({
      executablePath: process.env.LUMAREL_BROWSER || "/usr/bin/chromium",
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
// the frame's messages in window.got, and window.send(m) posts to it.
export async function parentPage(session: LiveSession, extra = ""): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1200, height: 1200 } });
  await page.setContent(`<!doctype html><body style="margin:0">
      <iframe id="f" src="${session.live}" width="1080" height="1080" style="border:0"></iframe>
      ${extra}
      <script>
        window.got = [];
        const f = document.getElementById("f");
        addEventListener("message", (e) => { if (e.source === f.contentWindow) got.push(e.data); });
        window.send = (m) => f.contentWindow.postMessage(m, "*");
      </script></body>`);
  return page;
}
