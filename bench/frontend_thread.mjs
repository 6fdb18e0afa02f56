// A 10,000-update agent turn streamed into the design page's thread, in
// Debian chromium: the frame rate while it streams, the main thread's busy
// time (CDP TaskDuration), long tasks, and the time from the last event to
// its text on screen. The events are the mix a long turn sends: reply and
// reasoning pieces, tool calls with their progress, plan and usage.
// Usage: npm run build --workspace frontend && node bench/frontend_thread.mjs [runs] [events per task]
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { chromiumPath, serveOut } from "./frontend_serve.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const runs = Number(process.argv[2] ?? 5);
const perTask = Number(process.argv[3] ?? 10);
const UPDATES = 10_000;

const { base, close } = await serveOut(join(root, "frontend", "out"));
const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});

function stub() {
  if (window !== window.top) return;
  const listeners = {};
  const design = { id: "d1", name: "Launch", width: 1080, height: 1440, frames: 1, layers: [] };
  const answers = {
    OpenProject: { project: { id: "p1", name: "Bench" }, designs: [design], assets: [] },
    AgentStatus: { state: "ready" },
    Designs: [design],
    UpdateState: { current: "0", available: false, required: false, silent: true },
  };
  window.__emit = (name, p) => (listeners[name] ?? []).forEach((fn) => fn(p));
  window.__listening = (name) => (listeners[name] ?? []).length;
  window.__lumarelBridge = {
    call: (op) => (op in answers ? Promise.resolve(answers[op]) : Promise.reject(new Error("no " + op))),
    on: (name, fn) => {
      (listeners[name] ??= []).push(fn);
      return () => (listeners[name] = listeners[name].filter((f) => f !== fn));
    },
    isDesktop: true,
    isMaximised: () => Promise.resolve(false),
    minimise: async () => {},
    toggleMaximise: async () => {},
    fullscreen: async () => {},
    quit: async () => {},
    setBackground: async () => {},
    startDrag: async () => {},
    openURL: async () => {},
    onFileDrop: () => () => {},
  };
}

// The turn: 40 replies of 180 pieces, 500 tool calls (start, progress,
// end), 40 stretches of reasoning, plan and usage now and then.
function turn() {
  const ev = [{ kind: "user", id: "u1", text: "Make three posters for the spring sale" }];
  let n = 0;
  for (let r = 0; ev.length < 10_000; r++) {
    for (let i = 0; i < 10 && ev.length < 10_000; i++) ev.push({ kind: "thought", id: `th${r}`, text: "weighing the layout " });
    for (let i = 0; i < 180 && ev.length < 10_000; i++) ev.push({ kind: "text", id: `t${r}`, text: i % 30 === 29 ? "\n\n- **bold** point " : "word " });
    for (let c = 0; c < 12 && ev.length < 10_000; c++, n++) {
      ev.push({ kind: "tool", id: `c${n}`, title: "Edit poster.tsx", tool: "edit", status: "pending" });
      ev.push({ kind: "tool", id: `c${n}`, title: "Edit poster.tsx", tool: "edit", status: "running", output: "x".repeat(200) });
      ev.push({ kind: "tool", id: `c${n}`, title: "Edit poster.tsx", tool: "edit", status: "done" });
    }
    ev.push({ kind: "plan", id: "plan-s", entries: [{ content: "Lay out the posters", status: "in_progress" }, { content: "Check the look", status: "pending" }] });
    ev.push({ kind: "usage", id: "usage-s", contextUsed: 1000 * r, contextSize: 200_000 });
  }
  ev.length = 10_000;
  ev.push({ kind: "text", id: "last", text: "END-OF-TURN" });
  return ev;
}

const results = [];
for (let run = 0; run < runs; run++) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(stub);
  const page = await context.newPage();
  await page.goto(`${base}/lumarel?p=p1`);
  await page.waitForFunction(() => window.__listening("agent:event") > 0);
  await page.locator(".thread-empty").waitFor();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const busy = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const before = await busy();
  const r = await page.evaluate(
    ({ events, perTask }) =>
      new Promise((done) => {
        const frames = [];
        const long = [];
        const obs = new PerformanceObserver((l) => l.getEntries().forEach((e) => long.push(e.duration)));
        obs.observe({ type: "longtask" });
        let streaming = true;
        const tick = (t) => {
          frames.push(t);
          if (streaming) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        const start = performance.now();
        let i = 0;
        let sent = 0;
        const pump = () => {
          const end = Math.min(events.length, i + perTask);
          for (; i < end; i++) window.__emit("agent:event", events[i]);
          if (i < events.length) return setTimeout(pump, 0);
          sent = performance.now();
          const seen = () => {
            if (document.querySelector(".thread-items")?.textContent.includes("END-OF-TURN")) {
              const shown = performance.now();
              streaming = false;
              obs.disconnect();
              const gaps = frames.slice(1).map((t, k) => t - frames[k]);
              done({ ms: sent - start, lag: shown - sent, frames: frames.length, fps: (frames.length - 1) / ((frames.at(-1) - frames[0]) / 1000), worst: Math.max(...gaps), long: long.length, longMs: long.reduce((a, b) => a + b, 0), items: document.querySelectorAll(".thread-items > *").length });
            } else requestAnimationFrame(seen);
          };
          seen();
        };
        pump();
      }),
    { events: turn(), perTask },
  );
  r.busy = (await busy()) - before;
  results.push(r);
  await context.close();
}

const median = (k) => results.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(results.length / 2)];
const f = (v, d = 0) => v.toFixed(d);
console.log(`${UPDATES} updates, ${perTask} per task, median of ${runs} (all runs: ${results.map((r) => f(r.fps, 1)).join(", ")} fps)`);
console.log(`stream sent in ${f(median("ms"))} ms; last text on screen ${f(median("lag"), 1)} ms after the last event`);
console.log(`frame rate while streaming ${f(median("fps"), 1)} fps, worst frame gap ${f(median("worst"), 1)} ms`);
console.log(`main thread busy ${f(median("busy") * 1000)} ms (CDP TaskDuration over the turn); long tasks ${median("long")} totalling ${f(median("longMs"))} ms`);
console.log(`thread items shown at the end: ${median("items")}`);
await browser.close();
close();
