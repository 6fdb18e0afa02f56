// A warm render two ways, side by side in one browser: a fresh tab that
// loads the render page with its design (what the engine does today), and
// a tab opened ahead with the page already loaded and prepared, handed the
// design (what a pool of prepared tabs would do). Both end with the same
// PNG capture of the poster.
//   node bench/render_page/prepared.mjs LUMAREL_DEV DESIGN_DIR [runs]
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");

const [dev, design, runsArg] = process.argv.slice(2);
const runs = Number(runsArg || 12);
const server = spawn(dev, ["render", "design", design, "--serve"], { stdio: ["pipe", "pipe", "inherit"] });
const live = await new Promise((ok) => createInterface({ input: server.stdout }).once("line", ok));
const html = await (await fetch(live)).text();
const inject = /<script>([\s\S]*?)<\/script>/.exec(html)[1];
const template = live.replace(/live$/, "render/index.html");
const size = JSON.parse(/window\.__lumarelScene=(\{.*?\});window\.__lumarelLayers=/s.exec(inject)?.[1] ?? "{}").canvas ?? { w: 1080, h: 1440 };
const clip = { x: 0, y: 0, width: size.w * (size.frames || 1), height: size.h };

const browser = await chromium.launch({
  executablePath: process.env.LUMAREL_BROWSER || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-dev-shm-usage"],
});
const context = await browser.newContext({ viewport: { width: clip.width, height: clip.height } });
const ready = (page) => page.waitForFunction(() => window.__lumarelReady === true || !!window.__lumarelError, null, { polling: 25 });

async function fresh() {
  const page = await context.newPage();
  const t0 = performance.now();
  await page.goto(live);
  await ready(page);
  const t1 = performance.now();
  await page.screenshot({ type: "png", clip });
  const t2 = performance.now();
  await page.close();
  return { ready: t1 - t0, png: t2 - t0 };
}

async function prepared() {
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__lumarelPrepare = true;
  });
  await page.goto(template);
  await page.waitForFunction(() => window.__lumarelPrepared === true, null, { polling: 10 });
  const t0 = performance.now();
  await page.evaluate(`${inject};window.__lumarelDraw()`);
  await ready(page);
  const t1 = performance.now();
  await page.screenshot({ type: "png", clip });
  const t2 = performance.now();
  const { err, phases } = await page.evaluate(() => {
    const at = (n) => performance.getEntriesByName(`lumarel:${n}`)[0]?.startTime ?? NaN;
    const names = ["design", "fonts", "layers", "draw", "settle", "checks"];
    const phases = {};
    for (let i = 1; i < names.length; i++) phases[names[i]] = at(names[i]) - at(names[i - 1]);
    return { err: window.__lumarelError ?? null, phases };
  });
  await page.close();
  if (err) throw new Error(err);
  return { ready: t1 - t0, png: t2 - t0, ...phases };
}

const rows = { fresh: [], prepared: [] };
for (let i = 0; i < runs + 2; i++) {
  const a = await fresh();
  const b = await prepared();
  if (i >= 2) {
    rows.fresh.push(a);
    rows.prepared.push(b);
  }
}
await browser.close();
server.stdin.end();
server.kill();
const median = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
for (const [k, v] of Object.entries(rows)) {
  const extra = ["fonts", "layers", "draw", "settle", "checks"].filter((p) => p in v[0]).map((p) => `${p} ${median(v.map((r) => r[p])).toFixed(0)}`);
  console.log(`${k.padEnd(9)} median of ${v.length}: ready ${median(v.map((r) => r.ready)).toFixed(0)} ms, with PNG ${median(v.map((r) => r.png)).toFixed(0)} ms${extra.length ? ` (page phases: ${extra.join(", ")} ms)` : ""}`);
}
