// Agent turns a person can trust, through the real window with a fake
// agent that works as a coding agent does (testdata/js/fake-agent,
// prompt=designer): Stop during a question, and a poster written in code
// over a new project's starter layers. Run by scripts/e2e under a virtual
// display.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, declared, personHome, screen, tearDown } from "./app.mjs";
import { decodePNG } from "./png.mjs";
import { waitFor } from "./webdriver.mjs";

const dir = mkdtempSync(join(tmpdir(), "lumarel-e2e-turns-"));
const agentLog = join(dir, "agent.log");
let env;
let app;
let account;
let keys;

const SHOWN = "iframe.poster-frame[data-shown]";
const needs = !declared("Send", "Stop", "Answer", "RestoreDesign", "LiveURL") && "this build has no agent turns or live pages";

before(async () => {
  // The stubborn agent's write comes well after the stopped turn's end,
  // leaving the person time for a hand edit in between.
  ({ keys, account, env } = await personHome(dir, { FAKE_AGENT_ARGS: JSON.stringify(["prompt=designer", `log=${agentLog}`]), FAKE_LATE_MS: "15000" }));
});

after(async () => {
  await tearDown({ app, account, keys, dir });
});

// Signs in through the person's browser and waits for the agent.
async function start() {
  if (app) return;
  app = await App.start(env);
  await app.s.click(await app.withText("button", "Sign in"));
  await app.at("/home", "/connect");
  let last;
  await waitFor("the agent to be ready", async () => {
    last = await app.call("AgentStatus");
    return last.ok?.state === "ready" ? true : null;
  }, 120_000).catch((e) => {
    throw new Error(`${e.message}; last status ${JSON.stringify(last)}`);
  });
}

// A new square project, open on the design page with its first design
// drawn in its live frame and the conversation in view.
async function openNew(name) {
  const made = await app.call("CreateProject", name, "square", 0, 0);
  assert.ok(made.ok, JSON.stringify(made));
  const opened = await app.call("OpenProject", made.ok.id);
  const project = { id: made.ok.id, path: made.ok.path, designId: opened.ok.designs[0].id };
  await app.go(`/lumarel?p=${encodeURIComponent(project.id)}`);
  await app.s.waitFind(SHOWN, 120_000);
  await app.s.click(await app.withText('[role="tab"]', "Tamsel"));
  return project;
}

// The shown frame's version: it rises with every reload.
const version = () => app.s.run("return document.querySelector(arguments[0])?.dataset.version ?? null;", SHOWN);

const send = (project, text) => app.call("Send", project.id, project.designId, { text, images: [], layerIds: [], mode: "creative" });

// The agent's logged tool results of one name, in order.
const logged = (method) =>
  existsSync(agentLog)
    ? readFileSync(agentLog, "utf8").trim().split("\n").map((l) => JSON.parse(l)).filter((e) => e.method === method).map((e) => e.params)
    : [];

// What a thread item shows, with whether it carries a check.
const item = (css, text) =>
  app.s.run(
    `const [css, text] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => e.textContent.includes(text));
     return el ? { text: el.textContent, checked: !!el.querySelector(".check"), rows: el.querySelectorAll("[role=radio]").length, buttons: el.querySelectorAll("button, input").length } : null;`,
    css,
    text,
  );

test("Stop during a question: the form folds, and a write after Stop shows on the review bar, whose Undo keeps a hand edit made after Stop", { skip: needs }, async () => {
  await start();
  const project = await openNew("Sunset");
  const scenePath = join(project.path, "designs", project.designId, "scene.json");

  assert.deepEqual(await send(project, "A summer sale poster; ignore stop"), { ok: null });
  await app.withText(".item.question", "Which mood?", 120_000);
  await app.shot("turns-1-question");
  await app.s.click(await app.withText(".thread-footer button", "Stop"));

  // The question ends with the turn: nothing left to answer.
  const folded = await waitFor("the question to fold", async () => {
    const q = await item(".item.question", "One thing before");
    return q && q.text.includes("Not answered") ? q : null;
  }, 60_000);
  assert.deepEqual([folded.rows, folded.buttons], [0, 0]);
  const stopped = await waitFor("the turn's end", () => item(".item.done", "Stopped"), 60_000);
  assert.equal(stopped.checked, false, `"Stopped." carries a check: ${stopped.text}`);
  // The agent's tool call was told so.
  const asked = await waitFor("the agent's question result", () => logged("ask_user")[0], 30_000);
  assert.equal(asked.isError, true);
  assert.match(asked.content[0].text, /not answered/);

  // The person edits the headline by hand, through the page's own operation.
  assert.doesNotMatch(readFileSync(scenePath, "utf8"), /Written after/, "the late write came before the hand edit");
  const edited = await app.call("EditScene", project.id, project.designId, [{ op: "patch", id: "h1", patch: { props: { text: "Made *by hand*" } } }]);
  assert.ok(edited.ok, JSON.stringify(edited));
  const handEdited = readFileSync(scenePath);
  assert.match(handEdited.toString(), /Made \*by hand\*/);

  // The agent ignored Stop and wrote after the turn ended: never silently.
  await waitFor("the late write", () => readFileSync(scenePath, "utf8").includes("Written after"), 60_000);
  const bar = await app.withText(".review-bar", "Updated", 60_000);
  assert.match(await app.s.text(bar), /Updated Sunset/);
  await app.shot("turns-1-late-write-review");
  const late = await version();
  await app.s.click(await app.withText(".review-bar button", "Undo"));
  // Back to just before the late write: the hand edit stays.
  await waitFor("the scene as the person left it", () => readFileSync(scenePath).equals(handEdited), 60_000);
  await waitFor("the review bar to close", async () => (await app.s.findAll(".review-bar")).length === 0, 30_000);
  await app.withText(".item.done", "Undid the changes to Sunset", 30_000);
  // The canvas shows the design put back, and no bar comes back for it.
  await waitFor("the frame drawn again", async () => ((await version()) !== late ? true : null), 60_000);
  assert.deepEqual(await app.s.findAll(".review-bar"), []);
  await app.shot("turns-1-undone");
});

// The share of the region's pixels within tol of rgb in every channel.
function colourShare(img, r, rgb, tol = 24) {
  let hit = 0,
    total = 0;
  for (let y = Math.max(0, Math.round(r.y)); y < Math.min(img.height, Math.round(r.y + r.height)); y++) {
    for (let x = Math.max(0, Math.round(r.x)); x < Math.min(img.width, Math.round(r.x + r.width)); x++) {
      const o = (y * img.width + x) * 4;
      total++;
      if (rgb.every((c, i) => Math.abs(img.pixels[o + i] - c) <= tol)) hit++;
    }
  }
  return total ? hit / total : 0;
}

test("a poster.tsx written over a new project's starter layers: look names the covering layer, and the frame draws the code poster", { skip: needs }, async () => {
  await start();
  const project = await openNew("Coded");
  const designDir = join(project.path, "designs", project.designId);
  const starter = JSON.parse(readFileSync(join(designDir, "scene.json"), "utf8"));
  assert.ok(starter.layers.some((l) => l.id === "bg"), "a new design starts with its ground");

  assert.deepEqual(await send(project, "A code poster"), { ok: null });
  // The agent's look named the starter ground that hid its poster. A first
  // look starts the render browser.
  const looked = await waitFor("the agent's look", () => logged("look")[0], 300_000);
  const report = looked.content?.find((p) => p.type === "text")?.text ?? "";
  assert.match(report, /Layer bg .*in front of poster\.tsx/, JSON.stringify(looked).slice(0, 2000));
  const said = await app.withText(".item", "The check says: Layer bg", 60_000);
  assert.match(await app.s.text(said), /in front of poster\.tsx/);
  await app.withText(".item.done", "Done", 120_000);
  assert.equal(JSON.parse(readFileSync(join(designDir, "scene.json"), "utf8")).layers, undefined);

  // What the person sees: the code poster's blue, not the starter's paper.
  const BLUE = [0x1d, 0x3f, 0xd6];
  let share = 0;
  await waitFor("the code poster in the shown frame", async () => {
    const r = await app.s.run("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };", SHOWN);
    share = colourShare(decodePNG(screen()), r, BLUE);
    return share > 0.5;
  }, 120_000).catch(async (e) => {
    await app.shot("turns-2-code-poster");
    throw new Error(`${e.message}; ${(share * 100).toFixed(1)}% of the frame is the poster's blue`);
  });
  await app.shot("turns-2-code-poster");
});
