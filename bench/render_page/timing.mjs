// Where a warm render of a design spends its time: loads the design's live
// page (served by the developer tool's render harness) in a new tab again
// and again, as the engine does, and reports median phases.
//   node bench/render_page/timing.mjs LUMAREL_DEV DESIGN_DIR [runs]
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");

const [dev, design, runsArg] = process.argv.slice(2);
const runs = Number(runsArg || 12);
const server = spawn(dev, ["render", "design", design, "--serve"], { stdio: ["pipe", "pipe", "inherit"] });
const live = await new Promise((ok) => createInterface({ input: server.stdout }).once("line", ok));
const browser = await chromium.launch({
  executablePath: process.env.LUMAREL_BROWSER || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-dev-shm-usage"],
});
const context = browser.contexts()[0] ?? (await browser.newContext());
const rows = [];
for (let i = 0; i < runs; i++) {
  const page = await context.newPage();
  const t0 = Date.now();
  await page.goto(live);
  await page.waitForFunction(() => window.__lumarelReady === true || !!window.__lumarelError, null, { polling: 25 });
  const wall = Date.now() - t0;
  rows.push(
    await page.evaluate((wall) => {
      const at = (n) => performance.getEntriesByName(`lumarel:${n}`)[0]?.startTime ?? NaN;
      const js = performance.getEntriesByType("resource").find((r) => r.name.endsWith("render.js"));
      return {
        wall,
        scriptFetch: js ? js.responseEnd - js.startTime : NaN,
        scriptCached: js ? js.transferSize === 0 : false,
        parseToStart: at("start") - (js ? js.responseEnd : 0),
        wasm: at("vector") - at("start"),
        fonts: at("fonts") - at("vector"),
        layers: at("layers") - at("fonts"),
        draw: at("draw") - at("layers"),
        settle: at("settle") - at("draw"),
        checks: at("checks") - at("settle"),
        ready: at("checks"),
      };
    }, wall),
  );
  await page.close();
}
await browser.close();
server.stdin.end();
server.kill();
const warm = rows.slice(2);
const median = (k) => {
  const v = warm.map((r) => r[k]).sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
};
const keys = ["wall", "scriptFetch", "parseToStart", "wasm", "fonts", "layers", "draw", "settle", "checks", "ready"];
console.log(`first: ${keys.map((k) => `${k} ${rows[0][k].toFixed(0)}`).join(", ")}`);
console.log(`warm median of ${warm.length}: ${keys.map((k) => `${k} ${median(k).toFixed(0)}`).join(", ")} (ms)`);
console.log(`script from cache in warm runs: ${warm.filter((r) => r.scriptCached).length}/${warm.length}`);
