// The web page's weight and speed:
//  - per route, what its HTML makes the browser load before any action
//    (HTML, scripts, style sheets), raw and gzip-compressed, and the fonts;
//  - the time to interactive of "/home" in Debian chromium against a stub
//    bridge: from the start of navigation to the page's "lumarel:interactive"
//    mark (drawn, handlers wired), over cold loads in fresh contexts.
// Usage: npm run build --workspace frontend && node bench/frontend_page.mjs [runs]
import { readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

import { chromium } from "playwright-core";

import { routeFiles } from "../frontend/scripts/route-files.mjs";
import { chromiumPath, serveOut } from "./frontend_serve.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(root, "frontend", "out");
const runs = Number(process.argv[2] ?? 15);
const routes = ["index", "home", "lumarel", "settings", "connect", "about", "kit-preview", "404"];

const kb = (n) => (n / 1024).toFixed(1).padStart(7);
console.log("route          files   raw KiB  gzip KiB");
for (const r of routes) {
  const html = readFileSync(join(out, `${r}.html`));
  const files = [...routeFiles(out, html.toString())];
  let raw = html.length;
  let gz = gzipSync(html, { level: 9 }).length;
  for (const f of files) {
    const bytes = readFileSync(join(out, f));
    raw += bytes.length;
    gz += gzipSync(bytes, { level: 9 }).length;
  }
  console.log(`${r.padEnd(14)} ${String(files.length + 1).padStart(5)}  ${kb(raw)}  ${kb(gz)}`);
}
const fonts = ["Switzer-400", "Switzer-500", "Switzer-600", "StackSansHeadline-400"]
  .map((f) => statSync(join(out, "fonts", "vorlin", `${f}.woff2`)).size)
  .reduce((a, b) => a + b, 0);
console.log(`fonts (all four woff2, loaded as used): ${kb(fonts).trim()} KiB`);

const { base, close: closeServer } = await serveOut(out);

const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
const stub = () => {
  const ok = () => Promise.resolve(undefined);
  window.__lumarelBridge = {
    isDesktop: true,
    call: (op) =>
      op === "UpdateState"
        ? Promise.resolve({ current: "0.1.0", available: false, required: false, silent: true })
        : Promise.reject(new Error("not here")),
    on: () => () => {},
    minimise: ok,
    toggleMaximise: ok,
    isMaximised: () => Promise.resolve(false),
    fullscreen: ok,
    quit: ok,
    setBackground: ok,
    startDrag: ok,
    openURL: ok,
    onFileDrop: () => () => {},
  };
};
const times = [];
for (let i = 0; i < runs + 1; i++) {
  const context = await browser.newContext();
  await context.addInitScript(stub);
  const page = await context.newPage();
  await page.goto(`${base}/home`);
  const t = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const look = () => {
          const m = performance.getEntriesByName("lumarel:interactive")[0];
          if (m) resolve(m.startTime);
          else setTimeout(look, 5);
        };
        look();
      }),
  );
  if (i > 0) times.push(t); // the first load warms the browser itself
  await context.close();
}
await browser.close();
closeServer();
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(
  `/home time to interactive over ${runs} cold loads: median ${median.toFixed(1)} ms, ` +
    `min ${times[0].toFixed(1)} ms, max ${times.at(-1).toFixed(1)} ms`,
);
