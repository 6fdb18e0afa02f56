// The exposure slider dragged on a 12-megapixel photo (4000 x 3000 JPEG,
// made with ImageMagick), on the real back end (`lumarel-call --serve`) in
// Debian chromium: the time from the last move of the drag to the quick
// 480-pixel picture of the final recipe in the poster frame (the slider
// held until then) and, once it is let go, to its full-size picture. The drag is a person's: three stretches of moves at
// display rate with a look between them longer than the preview delay, so
// earlier recipes are previewed too. Each run is a fresh project with its
// own photo, so no run finds another's pictures in the effects cache.
// Usage: cmake --build build --target lumarel-call && node bench/frontend_slider.mjs [runs]
import { execFile, spawn } from "node:child_process";
import { once } from "node:events";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { chromium } from "playwright-core";

import { chromiumPath } from "./frontend_serve.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const runs = Number(process.argv[2] ?? 5);
const program = process.env.LUMAREL_CALL || join(root, "build/tools/lumarel-call/lumarel-call");
const W = 4000;
const H = 3000;
const STRETCHES = 3;
const MOVES = 12; // per stretch
const LOOK_MS = 300; // between stretches
const run = promisify(execFile);
const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

const home = mkdtempSync(join(tmpdir(), "lumarel-slider-"));
const photos = join(home, "photos");
mkdirSync(photos);
// One photo per run, each with its own grain.
await Promise.all(
  Array.from({ length: runs }, (_, i) =>
    run("convert", ["-size", `${W}x${H}`, "gradient:#405070-#d0a070", "-seed", String(i + 1), "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "90", join(photos, `photo-${i}.jpg`)]),
  ),
);

const child = spawn(program, ["--serve"], {
  env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_CACHE_HOME: join(home, "cache"), TMPDIR: home },
  stdio: ["pipe", "pipe", "inherit"],
});
const { url: base, token } = await new Promise((ok, fail) => {
  child.once("exit", (code) => fail(new Error(`${program} ended with ${code}`)));
  createInterface({ input: child.stdout }).on("line", (line) => {
    const msg = JSON.parse(line);
    if (msg.url) ok(msg);
  });
});
const script = await (await fetch(`${base}/bridge.js?token=${token}`)).text();
const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});

// The recipe of a picture's address, keys in one order.
const canon = (v) => (Array.isArray(v) ? v.map(canon) : v && typeof v === "object" ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v);
const recipeOf = (address) => {
  const u = new URL(address);
  return { fx: JSON.stringify(canon(JSON.parse(u.searchParams.get("fx") ?? "null"))), fxw: u.searchParams.get("fxw") };
};

// The back end's processor time so far (user and system), in ms.
const tick = Number((await run("getconf", ["CLK_TCK"])).stdout);
const cpu = () => {
  const f = readFileSync(`/proc/${child.pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(f[11]) + Number(f[12])) * 1000) / tick;
};

const loadBefore = loadavg();
const results = [];
for (let i = 0; i < runs; i++) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(script);
  const page = await context.newPage();
  // Every picture of the photo the frame asks for, with or without a size.
  const asked = [];
  context.on("request", (r) => r.url().includes("fx=") && asked.push(recipeOf(r.url())));
  await page.goto(`${base}/home?token=${token}`);
  const call = (op, args) => page.evaluate(([o, a]) => window.__lumarelBridge.call(o, a), [op, args]);
  const { id, path } = await call("CreateProject", [`Slider ${i}`, "square", 1080, 1080]);
  const designId = (await call("OpenProject", [id])).designs[0].id;
  mkdirSync(join(path, "assets"), { recursive: true });
  await run("cp", [join(photos, `photo-${i}.jpg`), join(path, "assets", "photo.jpg")]);
  const scene = { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers: [{ id: "pic", name: "Photo", type: "image", frame: { x: 0, y: 0, w: 1080, h: 1080 }, props: { src: "assets/photo.jpg", fit: "cover" } }] };
  await call("EditScene", [id, designId, [{ op: "set", scene }]]);
  await page.goto(`${base}/lumarel?p=${encodeURIComponent(id)}`);
  const shown = page.locator("iframe.poster-frame[data-shown]");
  await shown.waitFor({ timeout: 120_000 });
  const frame = await (await shown.elementHandle()).contentFrame();
  await frame.waitForFunction(() => document.querySelector('[data-layer="pic"] img')?.complete === true, null, { timeout: 120_000 });
  // The pictures the frame finishes loading, on the clock both documents share.
  await frame.evaluate(() => {
    window.__loads = [];
    document.addEventListener("load", (e) => e.target instanceof HTMLImageElement && window.__loads.push({ at: performance.timeOrigin + performance.now(), src: e.target.currentSrc, w: e.target.naturalWidth }), true);
  });

  await page.getByRole("treeitem", { name: /Photo/ }).locator(".layer-name").click();
  await page.getByRole("tab", { name: "Design" }).click();
  const slider = page.getByRole("slider", { name: "Exposure" });
  await slider.scrollIntoViewIfNeeded();
  await slider.evaluate((el) => {
    window.__moves = [];
    el.addEventListener("input", (e) => window.__moves.push(performance.timeOrigin + e.timeStamp));
  });
  const cpuBefore = cpu();
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  let x = box.x + box.width / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let s = 0; s < STRETCHES; s++) {
    if (s) await page.waitForTimeout(LOOK_MS);
    for (let m = 0; m < MOVES; m++) {
      x += box.width / 200;
      await page.mouse.move(x, y);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
  }
  // Held until the frame shows the 480 px picture of the slider's value,
  // then let go.
  const value = Number(await slider.inputValue());
  await frame.waitForFunction(
    (v) => window.__loads.some((l) => { const u = new URL(l.src); return u.searchParams.get("fxw") === "480" && JSON.parse(u.searchParams.get("fx"))[0]?.exposure === v; }),
    value,
    { timeout: 120_000 },
  );
  const released = await page.evaluate(() => performance.timeOrigin + performance.now());
  await page.mouse.up();
  const last = Math.max(...(await page.evaluate(() => window.__moves)));
  const sceneFile = join(path, "designs", designId, "scene.json");
  let fx = null;
  for (const started = Date.now(); !fx && Date.now() - started < 60_000; await page.waitForTimeout(20)) {
    const layer = JSON.parse(readFileSync(sceneFile, "utf8")).layers[0];
    if (layer.props.fx) fx = JSON.stringify(canon(layer.props.fx));
  }
  if (!fx) throw new Error("the recipe never reached scene.json");
  const final = (l, fxw) => {
    const r = recipeOf(l.src);
    return r.fx === fx && r.fxw === fxw;
  };
  let loads = [];
  for (const started = Date.now(); !loads.some((l) => final(l, null)) && Date.now() - started < 120_000; await page.waitForTimeout(20)) {
    loads = await frame.evaluate(() => window.__loads);
  }
  const quick = loads.find((l) => final(l, "480"));
  const full = loads.find((l) => final(l, null) && l.w === W);
  if (!quick || !full) throw new Error(`run ${i}: the pictures of ${fx} were not both drawn: ${JSON.stringify(loads.map((l) => [recipeOf(l.src), l.w]))}`);
  results.push({
    quick: quick.at - last,
    full: full.at - last,
    afterRelease: full.at - released,
    asked: asked.filter((a) => a.fxw === "480").length,
    askedFull: asked.filter((a) => a.fxw === null).length,
    tiles: asked.filter((a) => a.fxw === "160" || a.fxw === "256").length,
    cpu: cpu() - cpuBefore,
  });
  await context.close();
}
const loadAfter = loadavg();

const median = (k) => results.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(results.length / 2)];
const all = (k) => results.map((r) => r[k].toFixed(0)).join(", ");
console.log(`exposure slider on a ${W} x ${H} JPEG (${((W * H) / 1e6).toFixed(0)} MP), ${STRETCHES} stretches of ${MOVES} moves ${LOOK_MS} ms apart; median of ${runs}`);
console.log(`last move -> 480 px picture of the final recipe in the frame: ${median("quick").toFixed(0)} ms (runs: ${all("quick")})`);
console.log(`last move -> full-size picture in the frame:                ${median("full").toFixed(0)} ms (runs: ${all("full")}); ${median("afterRelease").toFixed(0)} ms after the release`);
console.log(`pictures asked for per drag: ${median("asked")} at 480 px and ${median("askedFull")} full size by the frame, ${median("tiles")} look tiles and histograms (160 and 256 px) by the page`);
console.log(`back end's processor time per drag, until the full-size picture: ${median("cpu").toFixed(0)} ms (runs: ${all("cpu")})`);
console.log(`load average (1, 5, 15 min): before ${loadBefore}; after ${loadAfter}; ${(await run("nproc")).stdout.trim()} processors`);
await browser.close();
child.stdin.end();
if (child.exitCode === null) await once(child, "exit");
rmSync(home, { recursive: true, force: true });
