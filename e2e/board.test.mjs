// The board as a workspace and an agent turn with Watch live off, in the
// real program: while the agent works the layers panel lists what the
// canvas draws and the page says changes wait; a click on the board puts a
// design on screen, Shift-click picks a second, and one prompt from the
// composer reaches the agent for both. Run by scripts/e2e under a virtual
// display.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, declared, personHome, tearDown } from "./app.mjs";
import { waitFor } from "./webdriver.mjs";

const dir = mkdtempSync(join(tmpdir(), "lumarel-e2e-board-"));
const agentLog = join(dir, "agent.log");
let app;
let account;
let keys;
let project; // { id, path, first, second }

before(async () => {
  let env;
  ({ keys, account, env } = await personHome(dir, { FAKE_AGENT_ARGS: JSON.stringify(["prompt=script", `log=${agentLog}`]) }));
  app = await App.start(env);
});

after(async () => {
  await tearDown({ app, account, keys, dir });
});

const ON_SCREEN = ".board iframe.poster-frame[data-shown]";
const WAITING = "Tamsel has changes waiting. They show when it finishes.";

const drawnVersion = () => app.s.run(`const f = document.querySelector(${JSON.stringify(ON_SCREEN)}); return f ? f.dataset.version : null;`);
const onScreen = () => app.s.run(`const f = document.querySelector(${JSON.stringify(ON_SCREEN)}); return f ? f.title : null;`);
const rows = () => app.s.run('return [...document.querySelectorAll(".layer-row")].map((r) => r.textContent.trim());');
const prompts = () =>
  existsSync(agentLog)
    ? readFileSync(agentLog, "utf8").trim().split("\n").map((l) => JSON.parse(l)).filter((r) => r.method === "session/prompt")
    : [];
const promptText = (p) => p.params.prompt.filter((b) => b.type === "text").map((b) => b.text).join("\n");

// clickOn clicks the middle of an element as the person does, through X,
// holding Shift when asked. The window has no frame: its page coordinates
// are the window's.
async function clickOn(css, shift = false) {
  const r = await app.s.run(`const e = document.querySelector(${JSON.stringify(css)}); if (!e) return null; const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];`);
  assert.ok(r, `nothing matches ${css}`);
  const win = spawnSync("xdotool", ["search", "--name", "Lumarel by Ondrel"], { encoding: "utf8" }).stdout.trim().split("\n")[0];
  assert.ok(win, "no Lumarel window");
  const keys = shift ? ["keydown", "shift"] : [];
  const up = shift ? ["keyup", "shift"] : [];
  const run = spawnSync("xdotool", [...keys, "mousemove", "--window", win, String(Math.round(r[0])), String(Math.round(r[1])), "click", "1", ...up], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
}

test("signing in, a project of two designs, and the agent ready", async () => {
  await app.s.click(await app.withText("button", "Sign in"));
  await app.at("/home", "/connect");
  await waitFor("the agent to be ready", async () => {
    const st = await app.call("AgentStatus");
    return st.ok && (st.ok.state === "ready" || st.ok.state === "running") ? true : null;
  }, 120_000);
  const made = await app.call("CreateProject", "Board", "square", 1080, 1080);
  assert.ok(made.ok, JSON.stringify(made));
  const opened = await app.call("OpenProject", made.ok.id);
  const second = await app.call("CreateDesign", made.ok.id, "Teaser", "square", 1080, 1080, 1);
  assert.ok(second.ok, JSON.stringify(second));
  project = { id: made.ok.id, path: made.ok.path, first: opened.ok.designs[0].id, second: second.ok.id };
});

test("with Watch live off the panel lists what the canvas draws, the page says changes wait, and shows them on request", { skip: !declared("Send") && "this build has no Send" }, async () => {
  await app.go(`/lumarel?p=${project.id}`);
  await app.s.waitFind(ON_SCREEN, 120_000);
  assert.equal(await onScreen(), project.first);
  const startRows = await waitFor("the layers listed", async () => ((await rows()).length ? rows() : null), 60_000);
  const startVersion = await drawnVersion();

  const designDir = join(project.path, "designs", project.first);
  const scene = JSON.parse(readFileSync(join(designDir, "scene.json"), "utf8"));
  scene.layers = [...(scene.layers ?? []), { id: "sun", name: "Sun", type: "kit:Headline", frame: { x: 90, y: 820, w: 900 }, props: { text: "Sun is out", size: 120 } }];
  const gate = join(dir, "turn-may-end");
  // The agent writes the scene, then keeps its turn open until the gate
  // file appears.
  const steps = [
    { op: "write", path: join(designDir, "scene.json"), content: JSON.stringify(scene) },
    { op: "create", name: "hold", command: "/bin/sh", args: ["-c", `while [ ! -e '${gate}' ]; do sleep 0.1; done`] },
    { op: "wait", name: "hold" },
  ];
  const sent = await app.call("Send", project.id, project.first, { text: JSON.stringify(steps), images: [], layerIds: [], mode: "creative" });
  assert.deepEqual(sent, { ok: null });
  await app.withText('[role="status"]', WAITING, 120_000);
  // The write is on disk, and neither the canvas nor the panel shows it.
  assert.ok(JSON.parse(readFileSync(join(designDir, "scene.json"), "utf8")).layers.some((l) => l.id === "sun"));
  assert.equal(await drawnVersion(), startVersion);
  assert.deepEqual(await rows(), startRows);
  await app.shot("board-1-changes-waiting");

  await app.s.click(await app.withText('[role="status"] button', "See them now"));
  await waitFor("the agent's write drawn", async () => ((await drawnVersion()) !== startVersion ? true : null), 60_000);
  await waitFor("the panel listing it", async () => ((await rows()).some((r) => r.includes("Sun")) ? true : null), 60_000);
  assert.equal(await app.s.run(`return [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes(${JSON.stringify(WAITING)}));`), false);
  await app.shot("board-2-changes-seen");

  writeFileSync(gate, "");
  await app.s.click(await app.withText(".review-bar button", "Keep", 120_000));
});

test("a click puts another design on screen, Shift-click picks two, and one prompt from the composer reaches the agent for both", { skip: !declared("Send") && "this build has no Send" }, async () => {
  const other = `.board-design[data-design="${project.second}"]`;
  await app.s.waitFind(`${other} iframe.poster-frame[data-shown]`, 120_000);

  // After opening, the design on screen counts as picked: a first selection
  // brings the Design tab forward and the composer names what it changes.
  await app.s.click(await app.s.waitFind(".layer-row"));
  await waitFor("the Design tab forward", () => app.s.run('const t = [...document.querySelectorAll("[role=tab]")].find((e) => e.textContent === "Design"); return t && t.getAttribute("aria-selected") === "true";'), 30_000);
  await app.s.click(await app.s.waitFind("button.design-button"));
  await app.s.waitFind(".chip.changing", 30_000);
  await app.s.click(await app.s.waitFind('.chip.changing button[aria-label="Clear the selection"]'));

  await clickOn(other);
  await waitFor("the other design on screen", async () => ((await onScreen()) === project.second ? true : null), 60_000);
  await clickOn(`.board-design[data-design="${project.first}"]`, true);
  await app.s.waitFind(`.board-design[data-design="${project.first}"][data-picked]`, 30_000);
  assert.equal(await onScreen(), project.second);
  await app.shot("board-3-two-picked");

  const before = prompts().length;
  const composer = await app.s.waitFind('textarea[aria-label="Message to Tamsel"]').catch(async () => {
    await app.s.click(await app.s.waitFind("button.design-button"));
    return app.s.waitFind('textarea[aria-label="Message to Tamsel"]');
  });
  await app.s.type(composer, "[]\uE007");
  const prompt = await waitFor("the agent's prompt", () => prompts()[before] ?? null, 120_000);
  const text = promptText(prompt);
  assert.match(text, /the user picked these together/);
  assert.ok(text.includes(`designs/${project.second}/`) && text.includes(`designs/${project.first}/`), text);
  await app.shot("board-4-sent-to-both");
});
