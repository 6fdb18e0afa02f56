// The same renders as bench/render_bench.cpp, driven by puppeteer-core on
// the same Debian chromium (never a downloaded browser).
// Usage: node puppeteer.mjs PAGE [RENDERS] [--inject FILE] [--size WxH] [--scale S] [--contexts 1].
// PAGE is a file or an http address; the script in FILE runs before the
// page's own (how a design reaches the render page). With --contexts 1 each
// render opens its tab in a browser context of its own, as the engine's
// sandbox does. Prints one JSON object.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromiumArgs, executablePath, headless, parseArgs } from "./chromium.mjs";

const require = createRequire(import.meta.url);
const puppeteer = require("puppeteer-core");

const { positional, opts } = parseArgs({ inject: "", size: "1080x1440", scale: "1", contexts: "0" });
const page = positional[0];
const renders = Math.max(1, Number(positional[1] || 30));
const url = /^https?:/.test(page) ? page : pathToFileURL(path.resolve(page)).href;
const [width, height] = opts.size.split("x").map(Number);
const scale = Number(opts.scale);
const inject = opts.inject ? readFileSync(opts.inject, "utf8") : "";

const args = chromiumArgs(["site-per-process", "Translate", "BlinkGenPropertyTrees"]);

const ownContext = opts.contexts === "1";

async function once(browser) {
  const context = ownContext ? await browser.createBrowserContext() : null;
  const tab = await (context ?? browser).newPage();
  try {
    await tab.setViewport({ width, height, deviceScaleFactor: scale });
    if (inject) await tab.evaluateOnNewDocument(inject);
    await tab.goto(url, { waitUntil: "load" });
    await tab.waitForFunction("window.__lumarelReady === true", { polling: 25 });
    const png = await tab.screenshot({ type: "png", clip: { x: 0, y: 0, width, height, scale: 1 } });
    return png.length;
  } finally {
    await tab.close();
    await context?.close();
  }
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const t0 = performance.now();
const browser = await puppeteer.launch({ executablePath, headless, pipe: true, args, defaultViewport: null });
const started = performance.now();
const bytes = await once(browser);
const first = performance.now();
for (let i = 0; i < 3; i++) await once(browser);
const warm = [];
for (let i = 0; i < renders; i++) {
  const a = performance.now();
  await once(browser);
  warm.push(performance.now() - a);
}
const eights = [];
for (let r = 0; r < 3; r++) {
  const a = performance.now();
  await Promise.all(Array.from({ length: 8 }, () => once(browser)));
  eights.push(performance.now() - a);
}
await browser.close();
const f = (x) => Math.round(x * 10) / 10;
console.log(JSON.stringify({
  client: (ownContext ? "puppeteer-core, a context per render" : "puppeteer-core") + (headless === "shell" ? ", headless build" : ""),
  start_ms: f(started - t0), start_to_first_render_ms: f(first - t0),
  warm_median_ms: f(median(warm)), warm_min_ms: f(Math.min(...warm)), eight_parallel_ms: f(median(eights)),
  png_bytes: bytes, renders,
}));
