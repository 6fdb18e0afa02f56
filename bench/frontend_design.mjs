// The design page's poster frames, measured in Debian chromium with a real
// live page (the developer tool serves the render page with a five-slide
// carousel, testdata/frontend/frame/designs/d_02-carousel):
//  - five frames (one per slide, the way the page shows a carousel) against
//    one frame drawing the whole wide page: requests to the live server per
//    frame, time from navigation until every frame reported ready, and the
//    JavaScript heap of the page with its frames, over cold loads;
//  - previews: the page's own sending code (src/design/frames.ts, served from
//    its sources) drives a preview every display frame; the time until the
//    live page received it and until it drew it.
// Usage: cmake --build build --target lumarel-dev && npm run build --workspace frontend &&
//        node bench/frontend_design.mjs [runs]
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import react from "@vitejs/plugin-react";
import { chromium } from "playwright-core";
import { createServer as createVite } from "vite";

import { chromiumPath, serveOut } from "./frontend_serve.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(root, "frontend", "out");
const runs = Number(process.argv[2] ?? 7);
const dev = process.env.LUMAREL_DEV_BIN || join(root, "build/tools/lumarel-dev/lumarel-dev");
const W = 1080;
const H = 1440;
const SLIDES = 5;

const { base, close: closeApp } = await serveOut(out);

// The page's sources, for the previews.
const vite = await createVite({
  configFile: false,
  root: join(root, "frontend"),
  logLevel: "error",
  appType: "mpa",
  plugins: [react()],
  server: { middlewareMode: true, hmr: false, watch: null },
});
const modulesServer = createServer((req, res) => vite.middlewares(req, res));
await new Promise((ok) => modulesServer.listen(0, "127.0.0.1", ok));
const modules = `http://127.0.0.1:${modulesServer.address().port}`;

const live = spawn(dev, ["render", "design", join(root, "testdata/frontend/frame/designs/d_02-carousel"), "--serve"], {
  stdio: ["pipe", "pipe", "inherit"],
});
const liveURL = await new Promise((ok, fail) => {
  createInterface({ input: live.stdout }).once("line", ok);
  live.once("exit", (code) => fail(new Error(`lumarel-dev ended: ${code}`)));
});
const liveOrigin = new URL(liveURL).origin;

const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});

// A bridge stand-in (top frame only) answering what the design page asks on
// opening, and a recorder of the frames' ready messages.
function stub({ design, live }) {
  if (window !== window.top) return;
  window.__readies = [];
  addEventListener("message", (e) => {
    if (e.data && e.data.type === "lumarel:ready") window.__readies.push(performance.now());
  });
  const answers = {
    OpenProject: { project: { id: "p1", name: "Bench" }, designs: [design], assets: [] },
    AgentStatus: { state: "ready" },
    LiveURL: live,
    UpdateState: { current: "0", available: false, required: false, silent: true },
  };
  window.__lumarelBridge = {
    call: (op) => (op in answers ? Promise.resolve(answers[op]) : Promise.reject(new Error("no " + op))),
    on: () => () => {},
    isDesktop: true,
    isMaximised: () => Promise.resolve(false),
    setBackground: () => Promise.resolve(),
    onFileDrop: () => () => {},
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

async function load(design, frames) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(stub, { design, live: liveURL });
  const requests = { page: 0, script: 0, fonts: 0, other: 0 };
  context.on("request", (r) => {
    if (!r.url().startsWith(liveOrigin)) return;
    const p = new URL(r.url()).pathname;
    if (p.includes("/render/fonts/") || p.includes("/files/")) requests[p.includes("fonts") ? "fonts" : "other"]++;
    else if (p.endsWith("render.js")) requests.script++;
    else if (p.endsWith("/live")) requests.page++;
    else requests.other++;
  });
  const page = await context.newPage();
  await page.goto(`${base}/lumarel?p=p1`);
  await page.waitForFunction((n) => window.__readies.length >= n, frames, { timeout: 120_000 });
  const ms = await page.evaluate(() => Math.max(...window.__readies));
  const cdp = await context.newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("Performance.enable");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const heap = metrics.find((m) => m.name === "JSHeapUsedSize").value / 2 ** 20;
  await context.close();
  return { ms, heap, requests };
}

const carousel = { id: "d_02-carousel", name: "Carousel", width: W, height: H, frames: SLIDES, layers: [] };
const wide = { ...carousel, width: W * SLIDES, frames: 1 };
console.log(`five-slide carousel, ${runs} cold loads each (median):`);
console.log("shown as            frames  live requests (page/script/fonts/other)  until every frame ready  JS heap");
for (const [label, design, frames] of [
  ["one frame per slide", carousel, SLIDES],
  ["one wide frame", wide, 1],
]) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await load(design, frames));
  const r = results[0].requests;
  console.log(
    `${label.padEnd(20)}${String(frames).padStart(6)}  ${`${r.page}/${r.script}/${r.fonts}/${r.other}`.padEnd(40)} ${`${median(results.map((x) => x.ms)).toFixed(0)} ms`.padStart(23)}  ${median(results.map((x) => x.heap)).toFixed(1)} MiB`,
  );
}

// Previews through the page's own sending code, one per display frame.
{
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${modules}/test/browser/fixtures/index.html?f=modules`);
  await page.waitForFunction(() => document.title === "ready", null, { timeout: 120_000 });
  await page.evaluate(
    ([src, w, h]) =>
      new Promise((ok) => {
        const el = document.createElement("iframe");
        el.src = src;
        el.style.cssText = `border:0;width:${w}px;height:${h}px;transform:scale(0.25);transform-origin:0 0`;
        addEventListener("message", function once(e) {
          if (e.source === el.contentWindow && e.data?.type === "lumarel:rects") {
            removeEventListener("message", once);
            ok();
          }
        });
        document.body.appendChild(el);
        window.__frames = el;
        window.__modules.frames.attachFrame({ el, designId: "d", slide: 0, version: 0, origin: new URL(src).origin });
      }),
    [liveURL, W * SLIDES, H],
  );
  const frame = page.frames().find((f) => f.url().startsWith(liveOrigin));
  await frame.evaluate(() => {
    window.__got = [];
    addEventListener("message", (e) => {
      if (e.data?.type !== "lumarel:preview" || !e.data.edits.length) return;
      const seq = e.data.edits[0].frame.x;
      const at = performance.timeOrigin + performance.now();
      // The page's script redraws on its next display frame, in a callback
      // asked for before this one.
      requestAnimationFrame(() => window.__got.push({ seq, at, drawn: performance.timeOrigin + performance.now() }));
    });
  });
  const n = 180;
  const sent = await page.evaluate(
    (n) =>
      new Promise((ok) => {
        const times = [];
        let i = 0;
        const tick = () => {
          times.push(performance.timeOrigin + performance.now());
          window.__modules.frames.sendPreview("d", [{ id: "headline-1", frame: { x: 100 + i } }]);
          if (++i < n) requestAnimationFrame(tick);
          else ok(times);
        };
        requestAnimationFrame(tick);
      }),
    n,
  );
  await frame.waitForFunction((n) => window.__got.length >= n, n, { timeout: 60_000 });
  const got = await frame.evaluate(() => window.__got);
  const reach = got.map((g) => g.at - sent[g.seq - 100]);
  const drawn = got.map((g) => g.drawn - sent[g.seq - 100]);
  const frameMs = median(sent.slice(1).map((t, i) => t - sent[i]));
  const within = reach.filter((x) => x <= frameMs).length;
  console.log(`previews, one per display frame (${n}; a display frame is ${frameMs.toFixed(1)} ms here):`);
  console.log(`  reached the live page: median ${median(reach).toFixed(2)} ms, 95% ${pct(reach, 0.95).toFixed(2)} ms, max ${Math.max(...reach).toFixed(2)} ms; ${within} of ${n} within one display frame`);
  console.log(`  drawn by it:           median ${median(drawn).toFixed(2)} ms, 95% ${pct(drawn, 0.95).toFixed(2)} ms`);
  await context.close();
}

await browser.close();
live.stdin.end();
live.kill();
await vite.close();
closeApp();
modulesServer.close();
