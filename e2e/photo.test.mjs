// The photo tools in the real program: a slider release and a look tile
// never leave the photo empty in the window between the old picture and the
// new one; and against the account service's fake, which answers a cut-out
// with bytes that are no picture (a PNG signature and a word), the person
// is told what went wrong, and neither the recipe nor the project's files
// change. Run by scripts/e2e under a virtual display.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, declared, personHome, screen, SHOTS, tearDown } from "./app.mjs";
import { waitFor } from "./webdriver.mjs";

const dir = mkdtempSync(join(tmpdir(), "lumarel-e2e-photo-"));
let app;
let account;
let keys;
let project; // { id, path, design, sceneFile }
// The poster frame's own element reference, as WebDriver switches to it.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

before(async () => {
  let env;
  ({ keys, account, env } = await personHome(dir));
  app = await App.start(env);
});

after(async () => {
  await tearDown({ app, account, keys, dir });
});

test("signing in and a project with a treated photo, selected in the Design tab", async () => {
  await app.s.click(await app.withText("button", "Sign in"));
  await app.at("/home", "/connect");
  const made = await app.call("CreateProject", "Beach", "square", 1080, 1080);
  assert.ok(made.ok, JSON.stringify(made));
  const opened = await app.call("OpenProject", made.ok.id);
  const design = opened.ok.designs[0].id;
  const assets = join(made.ok.path, "assets");
  mkdirSync(assets, { recursive: true });
  const photo = spawnSync("convert", ["-size", "640x480", "-seed", "3", "plasma:fractal", "-blur", "0x2", join(assets, "beach.jpg")]);
  assert.equal(photo.status, 0, String(photo.stderr));
  const fx = [{ type: "grade", exposure: 0.3 }];
  const scene = { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers: [{ id: "pic", name: "Beach", type: "image", frame: { x: 0, y: 0, w: 1080, h: 1080 }, props: { src: "assets/beach.jpg", fit: "cover", fx } }] };
  const edited = await app.call("EditScene", made.ok.id, design, [{ op: "set", scene }]);
  assert.ok(edited.ok, JSON.stringify(edited));
  project = { id: made.ok.id, path: made.ok.path, design, sceneFile: join(made.ok.path, "designs", design, "scene.json") };
  await app.go(`/lumarel?p=${made.ok.id}`);
  await app.s.waitFind(".board iframe.poster-frame[data-shown]", 120_000);
  await app.s.click(await app.withText(".layer-row", "Beach", 60_000));
  await app.s.click(await app.withText("[role=tab]", "Design"));
  await inFrame(async () => waitFor("the treated photo drawn", async () => ((await picture())?.full ? true : null), 120_000));
});

// Runs fn with the poster frame on screen as WebDriver's current frame.
async function inFrame(fn) {
  const frame = await app.s.waitFind(".board iframe.poster-frame[data-shown]", 60_000);
  await app.s.cmd("POST", "/frame", { id: { [ELEMENT]: frame } });
  try {
    return await fn();
  } finally {
    await app.s.cmd("POST", "/frame/parent", {});
  }
}

// The photo the frame shows: its recipe, and whether it is the full size.
const picture = () =>
  app.s.run(`
    const img = [...document.querySelectorAll('[data-layer="pic"] > img')].find((i) => getComputedStyle(i).visibility !== "hidden");
    if (!img || !img.complete || !img.naturalWidth) return null;
    const u = new URL(img.currentSrc);
    return { fx: u.searchParams.get("fx"), full: !u.searchParams.has("fxw") };`);

const fxOnDisk = () => JSON.parse(readFileSync(project.sceneFile, "utf8")).layers[0].props.fx;

test("a slider release and a look tile keep the old picture on screen until the new one has loaded", async () => {
  // Every display frame from now on, the frame counts whether a visible
  // picture of the photo has loaded.
  await inFrame(() =>
    app.s.run(`
      window.__photo = { samples: 0, empty: 0 };
      const tick = () => {
        const shown = [...document.querySelectorAll('[data-layer="pic"] > img')].filter((i) => getComputedStyle(i).visibility !== "hidden");
        window.__photo.samples++;
        if (!shown.some((i) => i.complete && i.naturalWidth > 0)) window.__photo.empty++;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);`),
  );
  const samples = () => inFrame(() => app.s.run("return window.__photo ?? null;"));
  // Each key's release is a write of its own, so the recipe to wait for is
  // the one on disk at each look, not the first new one seen.
  const drawn = () => inFrame(() => waitFor("the written recipe drawn at full size", async () => {
    const p = await picture();
    return p && p.full && p.fx === JSON.stringify(fxOnDisk()) ? true : null;
  }, 120_000));

  const slider = await app.s.waitFind('input[aria-label="Exposure"]');
  await app.s.type(slider, "\uE014\uE014\uE014");
  await waitFor("the release written", () => (fxOnDisk()?.[0]?.exposure > 0.3 ? true : null), 60_000);
  await drawn();
  const afterRelease = await samples();
  assert.ok(afterRelease?.samples > 0, JSON.stringify(afterRelease));
  assert.equal(afterRelease.empty, 0);

  await app.s.click(await app.withText("button.look-tile", "film-warm"));
  await waitFor("the look written", () => (fxOnDisk()?.some((s) => s.name === "film-warm") ? true : null), 60_000);
  await drawn();
  // The same frame sampled all along, and never without a picture.
  const afterLook = await samples();
  assert.ok(afterLook?.samples > afterRelease.samples, JSON.stringify(afterLook));
  assert.equal(afterLook.empty, 0);
});

test("a cut-out answered with no picture writes nothing and says why", { skip: !declared("CutoutPhoto") && "this build has no CutoutPhoto" }, async () => {
  const assets = join(project.path, "assets");
  const fx = fxOnDisk();
  const filesBefore = (await app.call("Assets", project.id)).ok.map((a) => a.id).sort();
  await app.s.click(await app.withText("button", "Cut out the subject", 30_000));

  const notice = await app.withText(".canvas-notice", "the server sent a broken image", 120_000);
  assert.equal(await app.s.text(notice), "Not cut out: the server sent a broken image: the cut-out is not a PNG picture");
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, "photo-1-cutout-refused.png"), screen());
  assert.ok(account.requests.some((r) => r.startsWith("POST /lumarel/v1/cutout 200")), account.requests.join("\n"));
  assert.equal(existsSync(join(assets, "beach.cutout.png")), false);
  assert.equal(existsSync(join(assets, "beach.mask.png")), false);
  assert.deepEqual(fxOnDisk(), fx);
  assert.deepEqual((await app.call("Assets", project.id)).ok.map((a) => a.id).sort(), filesBefore);
  // The button is there to try again; no cut-out styles are offered.
  await app.withText("button", "Cut out the subject", 30_000);
  assert.equal(await app.s.run('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Bring the background back");'), false);
});
