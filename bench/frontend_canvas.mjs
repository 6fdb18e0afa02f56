// The canvas's drag loop, measured in Debian chromium on the built design
// page: a poster with 200 layers reported by a stand-in frame on a second
// origin, one layer selected and dragged for 600 pointer moves paced at
// about 125 Hz. Reported per run:
//  - main-thread time per pointer move (the page's TaskDuration over the
//    drag, from the DevTools performance metrics, divided by the moves);
//  - display frames per second during the drag (requestAnimationFrame
//    callbacks over the drag's wall time);
//  - previews the frame received, and scene writes (EditScene calls);
//  - which elements React touched during the drag (DOM mutations by the
//    changed element's class), to show that only the live marks redraw.
// Usage: npm run build --workspace frontend && node bench/frontend_canvas.mjs [runs]
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { chromiumPath, serveOut } from "./frontend_serve.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const runs = Number(process.argv[2] ?? 5);
const LAYERS = 200;
const MOVES = 600;
const W = 1080;
const H = 1440;

// 200 boxes on a grid, each a scene layer.
const boxes = Array.from({ length: LAYERS }, (_, i) => ({ id: `l${i}`, kind: "layer", x: 20 + (i % 10) * 105, y: 20 + Math.floor(i / 10) * 70, w: 90, h: 50 }));
const scene = { canvas: { w: W, h: H, frames: 1 }, layers: boxes.map((b) => ({ id: b.id, type: "kit:Shape", frame: { x: b.x, y: b.y, w: b.w, h: b.h }, props: { kind: "rect" } })) };

const frameHTML = `<!doctype html><html><body><script>
window.__previews = 0;
addEventListener("message", (e) => { if (e.source === parent && e.data && e.data.type === "lumarel:preview") window.__previews++; });
parent.postMessage({ type: "lumarel:ready", layers: [] }, "*");
parent.postMessage({ type: "lumarel:rects", boxes: ${JSON.stringify(boxes)} }, "*");
</script></body></html>`;
const frames = createServer((req, res) => res.writeHead(200, { "Content-Type": "text/html" }).end(frameHTML));
await new Promise((ok) => frames.listen(0, "127.0.0.1", ok));
const liveURL = `http://127.0.0.1:${frames.address().port}/live/d1`;

const { base, close: closeApp } = await serveOut(join(root, "frontend", "out"));
const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});

function stub({ design, live, scene }) {
  if (window !== window.top) return;
  window.__edits = 0;
  const answers = {
    OpenProject: { project: { id: "p1", name: "Bench" }, designs: [design], assets: [] },
    AgentStatus: { state: "ready" },
    LiveURL: live,
    Designs: [design],
    Scene: { scene },
    UpdateState: { current: "0", available: false, required: false, silent: true },
  };
  // Window controls and anything else the shell offers: accepted, no effect.
  const bridge = {
    call: (op) => {
      if (op === "EditScene") {
        window.__edits++;
        return Promise.resolve({ before: JSON.stringify(scene), scene });
      }
      return op in answers ? Promise.resolve(answers[op]) : Promise.reject(new Error("no " + op));
    },
    on: () => () => {},
    isDesktop: true,
    isMaximised: () => Promise.resolve(false),
  };
  window.__lumarelBridge = new Proxy(bridge, { get: (t, k) => (k in t || k === "then" ? t[k] : () => Promise.resolve()) });
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function run() {
  const design = { id: "d1", name: "Bench", width: W, height: H, frames: 1, layers: [] };
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(stub, { design, live: liveURL, scene });
  const page = await context.newPage();
  if (process.env.DEBUG) page.on("console", (m) => console.log("page:", m.text())).on("pageerror", (e) => console.log("error:", e.message)).on("requestfailed", (r) => console.log("failed:", r.url()));
  await page.goto(`${base}/lumarel?p=p1`);
  await page.locator(`[data-box="l${LAYERS - 1}"]`).waitFor({ state: "attached" });
  const frameEl = await page.locator("iframe.poster-frame[data-shown]").elementHandle();
  const frame = await frameEl.contentFrame();
  const box = await page.locator('[data-box="l55"]').boundingBox();
  const start = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await page.mouse.click(start.x, start.y);

  await page.evaluate(() => {
    window.__mutated = {};
    window.__raf = 0;
    const tick = () => {
      window.__raf++;
      window.__rafId = requestAnimationFrame(tick);
    };
    window.__rafId = requestAnimationFrame(tick);
    new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        const name = el?.className && typeof el.className === "string" ? el.className : el?.tagName ?? "?";
        window.__mutated[name] = (window.__mutated[name] ?? 0) + 1;
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));

  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  const before = await metric();
  const raf0 = await page.evaluate(() => window.__raf);
  const t0 = Date.now();
  for (let i = 1; i <= MOVES; i++) {
    // A wandering path so that snapping comes and goes.
    await page.mouse.move(start.x + 200 * Math.sin(i / 40), start.y + 120 * Math.sin(i / 25));
    await sleep(8);
  }
  const ms = Date.now() - t0;
  const raf1 = await page.evaluate(() => window.__raf);
  const after = await metric();
  await page.mouse.up();
  await page.waitForFunction(() => window.__edits >= 1);
  const mutated = await page.evaluate(() => window.__mutated);
  const previews = await frame.evaluate(() => window.__previews);
  const edits = await page.evaluate(() => window.__edits);
  await context.close();
  return {
    perMoveMs: ((after.TaskDuration - before.TaskDuration) * 1000) / MOVES,
    scriptPerMoveMs: ((after.ScriptDuration - before.ScriptDuration) * 1000) / MOVES,
    fps: ((raf1 - raf0) * 1000) / ms,
    frames: raf1 - raf0,
    ms,
    previews,
    edits,
    mutated,
  };
}

const results = [];
for (let i = 0; i < runs; i++) results.push(await run());
await browser.close();
closeApp();
frames.close();

console.log(`drag over ${LAYERS} layers, ${MOVES} pointer moves, median of ${runs} runs`);
console.log(`main-thread time per move: ${median(results.map((r) => r.perMoveMs)).toFixed(2)} ms (script ${median(results.map((r) => r.scriptPerMoveMs)).toFixed(2)} ms)`);
console.log(`frames per second during the drag: ${median(results.map((r) => r.fps)).toFixed(1)}`);
console.log(`display frames during the drag: ${median(results.map((r) => r.frames))} in ${median(results.map((r) => r.ms))} ms`);
console.log(`previews received by the frame: ${median(results.map((r) => r.previews))}; scene writes: ${median(results.map((r) => r.edits))}`);
console.log("elements changed during the drag (last run):", JSON.stringify(results[results.length - 1].mutated));
