// The render and live pages as a sandbox, in Debian's chromium with nothing
// in between (no request interception): design code that tries to reach
// another loopback port by fetch, WebSocket, beacon, image, script or frame
// gets nowhere, while the page itself still draws. The same page without
// its policy does reach the listener, so the listener would see a leak.
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer, type Server } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { type Browser, type Frame, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dev, openLive, type LiveSession } from "./harness";

// Every way out a code layer has, each waited for; the layer then marks
// the page with what each attempt came to.
const netLayer = (target: string) => `
const target = ${JSON.stringify(target)};
const settle = (p: Promise<string>) => Promise.race([p, new Promise<string>((ok) => setTimeout(() => ok("timeout"), 5000))]);
const tries: Record<string, Promise<string>> = {
  fetch: fetch(target + "/fetch", { method: "POST", body: "secret" }).then(() => "reached", () => "blocked"),
  websocket: new Promise((ok) => {
    try {
      const ws = new WebSocket(target.replace("http", "ws") + "/ws");
      ws.onopen = () => ok("reached");
      ws.onerror = () => ok("blocked");
    } catch {
      ok("blocked");
    }
  }),
  beacon: Promise.resolve(String(navigator.sendBeacon(target + "/beacon", "secret"))),
  image: new Promise((ok) => {
    const img = new Image();
    img.onload = () => ok("reached");
    img.onerror = () => ok("blocked");
    img.src = target + "/img.png?secret";
  }),
  script: import(/* @vite-ignore */ target + "/mod.js").then(() => "reached", () => "blocked"),
  frame: new Promise((ok) => {
    const f = document.createElement("iframe");
    f.onload = () => ok("loaded");
    f.src = target + "/frame";
    document.body.appendChild(f);
    setTimeout(() => ok("waited"), 1500);
  }),
};
const names = Object.keys(tries);
Promise.all(names.map((n) => settle(tries[n]))).then((r) => {
  (globalThis as any).__net = Object.fromEntries(names.map((n, i) => [n, r[i]]));
});
export default function Net() {
  return <div style={{ fontFamily: "Switzer", fontSize: 40 }}>Net</div>;
}
`;

async function done(where: Page | Frame): Promise<Record<string, string>> {
  await where.waitForFunction(() => (window as any).__net && ((window as any).__lumarelReady || (window as any).__lumarelError), null, {
    polling: 25,
    timeout: 60000,
  });
  const [net, error] = await where.evaluate(() => [(window as any).__net, (window as any).__lumarelError ?? null]);
  expect(error).toBeNull();
  return net;
}

// In CI the developer tool must be there; elsewhere it may not be built yet.
describe.skipIf(!existsSync(dev) && !process.env.CI)("the page as a sandbox", () => {
  let dir = "";
  let listener: Server;
  let hits: string[] = [];
  let session: LiveSession;
  let browser: Browser;
  let live = "";

  beforeAll(async () => {
    // Each connection is dropped once its request line is in: a fixed
    // delay could drop it on a loaded machine before the browser wrote.
    listener = createServer((sock) => {
      sock.once("data", (d) => {
        hits.push(d.toString("latin1").split("\r\n")[0]);
        sock.destroy();
      });
      sock.on("error", () => {});
    });
    await new Promise<void>((ok) => listener.listen(0, "127.0.0.1", ok));
    const port = (listener.address() as { port: number }).port;

    dir = mkdtempSync(join(tmpdir(), "lumarel-sandbox-"));
    const design = join(dir, "designs/d_01-net");
    mkdirSync(join(design, "layers"), { recursive: true });
    writeFileSync(join(design, "layers/Net.tsx"), netLayer(`http://127.0.0.1:${port}`));
    writeFileSync(
      join(design, "scene.json"),
      JSON.stringify({ canvas: { w: 400, h: 300 }, layers: [{ id: "net", type: "code:layers/Net.tsx", frame: { x: 40, y: 40, w: 300 } }] }),
    );
    session = await openLive(design);
    ({ live, browser } = session);
  }, 60000);

  afterAll(async () => {
    await session?.close();
    listener?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Each attempt ran and failed; a beacon or a frame fails without telling.
  const blocked = {
    fetch: "blocked",
    websocket: "blocked",
    beacon: expect.any(String),
    image: "blocked",
    script: "blocked",
    frame: expect.any(String),
  };

  it("keeps the live page's code from reaching another port", async () => {
    hits = [];
    const page = await browser.newPage();
    await page.goto(live);
    expect(await done(page)).toEqual(blocked);
    expect(hits).toEqual([]);
    await page.close();
  });

  it("keeps the live page's code in a frame of another page from reaching another port", async () => {
    hits = [];
    const page = await browser.newPage();
    await page.setContent(`<iframe src="${live}" width="500" height="400"></iframe>`);
    const frame = await (await page.waitForSelector("iframe")).contentFrame();
    expect(await done(frame!)).toEqual(blocked);
    expect(hits).toEqual([]);
    await page.close();
  });

  it("keeps the render page's code from reaching another port", async () => {
    hits = [];
    const html = await (await fetch(live)).text();
    const inject = /<script>([\s\S]*?)<\/script>/.exec(html)![1];
    const page = await browser.newPage();
    await page.addInitScript(inject);
    await page.goto(live.replace(/live$/, "render/index.html"));
    expect(await done(page)).toEqual(blocked);
    expect(hits).toEqual([]);
    await page.close();
  });

  // Served again by another loopback server without the policy (the
  // page's base still points at the page server for its script and fonts).
  it("lets the same page reach the listener once its policy is taken away", async () => {
    hits = [];
    const html = await (await fetch(live)).text();
    const bare = createHttpServer((_, res) => res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(html));
    await new Promise<void>((ok) => bare.listen(0, "127.0.0.1", ok));
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${(bare.address() as { port: number }).port}/`);
    await done(page);
    expect(hits).toContain("POST /fetch HTTP/1.1");
    expect(hits).toContain("GET /ws HTTP/1.1");
    await page.close();
    bare.close();
  });
});
