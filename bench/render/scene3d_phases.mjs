// Where a 3D layer's time goes in Debian chromium, phase by phase, and
// whether browser flags change it. Each tab imports the built 3D module and
// draws one object the size of a 600x600 layer, as the render page does:
//   import    module fetch, parse and run
//   warm      the shared renderer's context and programs on a tiny scene
//   draw      the layer's draw, copied into its 2D canvas
//   pixels    until its pixels can be read
//   redraw    the same scene again into a second canvas (all warm: raster)
// With several flag sets (separated by --vs), each set gets its own browser
// and the sets take turns, round by round, so they see the same machine.
// Usage: node scene3d_phases.mjs BUILD_DIR [TABS] [ROUNDS] [--object NAME]
//        [-- FLAGS...] [--vs FLAGS...]...   Prints one JSON line per set and round.
import { createRequire } from "node:module";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const require = createRequire(import.meta.url);
const puppeteer = require("puppeteer-core");

const argv = process.argv.slice(2);
const split = argv.indexOf("--");
const own = split < 0 ? argv : argv.slice(0, split);
const sets = [[]];
for (const a of split < 0 ? [] : argv.slice(split + 1)) {
  if (a === "--vs") sets.push([]);
  else sets[sets.length - 1].push(a);
}
const objAt = own.indexOf("--object");
const object = objAt >= 0 ? own.splice(objAt, 2)[1] : "sphere";
const [build, tabsArg, roundsArg] = own;
if (!build) {
  console.error("usage: scene3d_phases.mjs BUILD_DIR [TABS] [ROUNDS] [--object NAME] [-- FLAGS...] [--vs FLAGS...]");
  process.exit(2);
}
const tabs = Math.max(2, Number(tabsArg || 8));
const rounds = Math.max(1, Number(roundsArg || 2));
const module3d = readFileSync(path.join(build, "src/render/render_page/scene3d-draw.js"));
const executablePath = process.env.LUMAREL_BROWSER || "/usr/lib/chromium/chromium";

const page = `<!doctype html><html><body style="margin:0"><script type="module">
const spec = { object: ${JSON.stringify(object)}, color: "#e0322c", bg: "transparent", light: "top-left",
  rotate: [20, 30, 0], width: 600, height: 600, ratio: 2 };
const canvas = () => { const c = document.createElement("canvas"); c.width = c.height = 1200; document.body.append(c); return c; };
const read = (c) => Math.max(...c.getContext("2d").getImageData(0, 600, 1200, 1).data.filter((_, i) => i % 4 === 3));
const r = {};
let t = performance.now();
const lap = (k) => { const n = performance.now(); r[k] = n - t; t = n; };
const m = await import("./scene3d-draw.js");
lap("import");
m.warm();
lap("warm");
const a = canvas();
m.draw(a, spec);
lap("draw");
r.alpha = read(a);
lap("pixels");
const b = canvas();
m.draw(b, spec);
read(b);
lap("redraw");
const gl = document.createElement("canvas").getContext("webgl2");
r.renderer = gl.getParameter(gl.getExtension("WEBGL_debug_renderer_info").UNMASKED_RENDERER_WEBGL);
window.__phases = r;
</script></body></html>`;

const server = http.createServer((req, res) => {
  const p = new URL(req.url, "http://x").pathname;
  if (p === "/") res.writeHead(200, { "content-type": "text/html" }).end(page);
  else if (p === "/scene3d-draw.js") res.writeHead(200, { "content-type": "text/javascript" }).end(module3d);
  else res.writeHead(404).end();
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const url = `http://127.0.0.1:${server.address().port}/`;

// The engine's own flags that bear on the GPU process and frames.
const base = ["--no-first-run", "--no-default-browser-check", "--hide-scrollbars", "--mute-audio",
  "--disable-background-networking", "--disable-breakpad", "--disable-extensions", "--disable-component-update",
  "--disable-features=site-per-process,Translate,BlinkGenPropertyTrees", "--force-color-profile=srgb",
  "--disable-gpu-vsync", "--disable-frame-rate-limit"];
if (process.getuid && process.getuid() === 0) base.push("--no-sandbox");

const median = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
const phases = ["import", "warm", "draw", "pixels", "redraw"];

async function run(flags) {
  const profile = mkdtempSync(path.join(os.tmpdir(), "scene3d-phases-"));
  const browser = await puppeteer.launch({ executablePath, headless: true, pipe: true, args: [...base, ...flags],
    defaultViewport: null, userDataDir: profile });
  const rows = [];
  try {
    for (let i = 0; i < tabs; i++) {
      const tab = await browser.newPage();
      await tab.goto(url);
      await tab.waitForFunction("window.__phases", { polling: 10, timeout: 120000 });
      rows.push(await tab.evaluate("window.__phases"));
      await tab.close();
    }
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  }
  if (rows.some((r) => r.alpha === 0)) throw new Error("the object was not drawn across the canvas middle");
  const warm = rows.slice(1);
  const out = { flags: flags.join(" "), load: Number(os.loadavg()[0].toFixed(1)), tabs: warm.length,
    renderer: rows[0].renderer, first_tab_total_ms: Math.round(phases.slice(0, 4).reduce((s, k) => s + rows[0][k], 0)) };
  for (const k of phases) out[`${k}_ms`] = Math.round(median(warm.map((r) => r[k])));
  out.total_ms = Math.round(median(warm.map((r) => phases.slice(0, 4).reduce((s, k) => s + r[k], 0))));
  return out;
}

try {
  for (let round = 0; round < rounds; round++) {
    for (const flags of sets) console.log(JSON.stringify({ round, ...(await run(flags)) }));
  }
} finally {
  server.close();
}
