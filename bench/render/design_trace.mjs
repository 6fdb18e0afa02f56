// Where a design's render time goes on a prepared tab, in Debian chromium
// with the engine's flags. Takes the peer arguments of
// bench/render_design_bench (pass this file as its PEER), so the design and
// the page come from the same page server:
//   node design_trace.mjs PAGE [RENDERS] --inject FILE --size WxH --scale S [--profile N]
// Each render prepares a tab in a context of its own as the engine does,
// then times the design from its hand-over to ready and capture. Prints one
// JSON object: the median total and per mark (ms after the hand-over), the
// resources fetched after it, and with --profile the N functions that took
// the most time on the page's main thread.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { chromiumArgs, executablePath, headless, parseArgs } from "./chromium.mjs";

const require = createRequire(import.meta.url);
const puppeteer = require("puppeteer-core");

const { positional, opts } = parseArgs({ inject: "", size: "1080x1440", scale: "1", profile: process.env.TRACE_PROFILE || "0" });
const url = positional[0];
const renders = Math.max(1, Number(positional[1] || 5));
const [width, height] = opts.size.split("x").map(Number);
const scale = Number(opts.scale);
const inject = opts.inject ? readFileSync(opts.inject, "utf8") : "";
const top = Number(opts.profile);

// The engine's own flags (src/render/browser.cpp), apart from the pipe.
const args = chromiumArgs([
  "site-per-process", "Translate", "BlinkGenPropertyTrees", "WebUIOmniboxPopup", "WebUIOmniboxAimPopup",
  "WebUIOmniboxFullPopup", "SpareRendererForSitePerProcess",
], [
  "--disable-gpu-vsync", "--disable-frame-rate-limit",
  ...(process.env.TRACE_FLAGS ? process.env.TRACE_FLAGS.split(" ") : []),
]);

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length ? Math.round(s[s.length >> 1] * 10) / 10 : 0;
};

async function once(browser, profile) {
  const context = await browser.createBrowserContext();
  const tab = await context.newPage();
  try {
    await tab.setViewport({ width, height, deviceScaleFactor: scale });
    await tab.evaluateOnNewDocument("window.__lumarelPrepare=true;");
    await tab.goto(url, { waitUntil: "load" });
    await tab.waitForFunction("window.__lumarelPrepared === true || !!window.__lumarelError", { polling: 10 });
    const cdp = profile ? await tab.createCDPSession() : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    const t0 = Date.now();
    const origin = await tab.evaluate(inject + "window.__lumarelDraw(); performance.now()");
    await tab.waitForFunction("window.__lumarelReady === true || !!window.__lumarelError", { polling: 10, timeout: 120000 });
    const ready = Date.now() - t0;
    await tab.screenshot({ type: "png", clip: { x: 0, y: 0, width, height, scale: 1 } });
    const total = Date.now() - t0;
    const error = await tab.evaluate("String(window.__lumarelError || '')");
    if (error) throw new Error(error);
    const entries = await tab.evaluate(
      (o) =>
        performance
          .getEntries()
          .filter((e) => e.startTime + e.duration >= o)
          .map((e) => ({ type: e.entryType, name: e.name, start: e.startTime - o, end: e.startTime + e.duration - o })),
      origin,
    );
    let prof = null;
    if (cdp) prof = (await cdp.send("Profiler.stop")).profile;
    return { ready, total, entries, prof };
  } finally {
    await tab.close();
    await context.close();
  }
}

// Self time per function (name, file tail, line), in ms.
function selfTimes(profile, into) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const n = byId.get(profile.samples[i]);
    const f = n.callFrame;
    const k = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
    into.set(k, (into.get(k) || 0) + (dt[i] || 0) / 1000);
  }
}

const browser = await puppeteer.launch({ executablePath, headless, args, pipe: true });
try {
  await once(browser, false);
  const totals = [];
  const readies = [];
  const marks = new Map();
  const resources = new Map();
  const self = new Map();
  for (let i = 0; i < renders; i++) {
    const r = await once(browser, top > 0);
    totals.push(r.total);
    readies.push(r.ready);
    for (const e of r.entries) {
      const into = e.type === "resource" ? resources : marks;
      const key = e.type === "resource" ? e.name.replace(/^https?:\/\/[^/]+/, "") : e.name;
      if (!into.has(key)) into.set(key, []);
      into.get(key).push(e.type === "resource" ? e.end - e.start : e.end);
    }
    if (r.prof) selfTimes(r.prof, self);
  }
  const out = { renders, total_median_ms: median(totals), ready_median_ms: median(readies), marks: {}, resources: {} };
  for (const [k, v] of [...marks].sort((a, b) => median(a[1]) - median(b[1]))) out.marks[k] = median(v);
  for (const [k, v] of resources) out.resources[k] = median(v);
  if (top > 0) {
    out.self_ms_per_render = Object.fromEntries(
      [...self]
        .sort((a, b) => b[1] - a[1])
        .slice(0, top)
        .map(([k, v]) => [k, Math.round((v / renders) * 10) / 10]),
    );
  }
  console.log(JSON.stringify(out, null, 1));
} finally {
  await browser.close();
}
