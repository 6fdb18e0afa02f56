// Typing in place in the real window, with the person's own keys and
// clicks through X: a double click on a headline opens the editor over it,
// the typed words are saved with their accent marks, and after Escape the
// keyboard is the canvas's again without a click: Ctrl+Z undoes the text.
// Run by scripts/e2e under a virtual display.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, personHome, tearDown } from "./app.mjs";
import { waitFor } from "./webdriver.mjs";

const dir = mkdtempSync(join(tmpdir(), "lumarel-e2e-typing-"));
let app;
let account;
let keys;

before(async () => {
  let env;
  ({ keys, account, env } = await personHome(dir));
  app = await App.start(env);
});

after(async () => {
  await tearDown({ app, account, keys, dir });
});

// The person's keys and pointer, through the X server.
function xdotool(...args) {
  const win = spawnSync("xdotool", ["search", "--name", "Lumarel by Ondrel"], { encoding: "utf8" }).stdout.trim().split("\n")[0];
  assert.ok(win, "no Lumarel window");
  const run = spawnSync("xdotool", args.map((a) => (a === "WIN" ? win : a)), { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
}

const activeTag = () => app.s.run("return document.activeElement ? document.activeElement.tagName : null;");

test("a headline typed into in place keeps its accent marks, and Ctrl+Z right after Escape undoes it", async () => {
  await app.s.click(await app.withText("button", "Sign in"));
  await app.at("/home", "/connect");
  const made = await app.call("CreateProject", "Typing", "square", 1080, 1080);
  assert.ok(made.ok, JSON.stringify(made));
  const opened = await app.call("OpenProject", made.ok.id);
  const designId = opened.ok.designs[0].id;
  const sceneFile = join(made.ok.path, "designs", designId, "scene.json");
  const seed = {
    v: 1,
    canvas: { w: 1080, h: 1080, frames: 1, format: "square" },
    layers: [{ id: "head", name: "Headline", type: "kit:Headline", frame: { x: 100, y: 200, w: 880 }, props: { text: "Summer *sale*", size: 120 } }],
  };
  const set = await app.call("EditScene", made.ok.id, designId, [{ op: "set", scene: seed }]);
  assert.ok(set.ok, JSON.stringify(set));
  const original = readFileSync(sceneFile, "utf8");

  await app.go(`/lumarel?p=${made.ok.id}`);
  await app.s.waitFind(".board iframe.poster-frame[data-shown]", 120_000);
  await app.s.waitFind('[data-box="head"]', 60_000);
  const at = await app.s.run('const r = document.querySelector(\'[data-box="head"]\').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];');
  xdotool("mousemove", "--window", "WIN", String(at[0]), String(at[1]), "click", "--repeat", "2", "--delay", "80", "1");
  await waitFor("the frame to hold the keyboard", async () => ((await activeTag()) === "IFRAME" ? true : null), 30_000);
  await app.shot("typing-1-editor");

  xdotool("key", "Home");
  xdotool("type", "--delay", "60", "Hot ");
  xdotool("key", "Escape");
  await waitFor("the typed text saved", () => (JSON.parse(readFileSync(sceneFile, "utf8")).layers[0].props.text === "Hot Summer *sale*" ? true : null), 60_000);
  await waitFor("the keyboard back on the page", async () => ((await activeTag()) !== "IFRAME" ? true : null), 30_000);
  await app.shot("typing-2-saved");

  xdotool("key", "ctrl+z");
  await waitFor("the text undone on disk", () => (readFileSync(sceneFile, "utf8") === original ? true : null), 60_000);
});
