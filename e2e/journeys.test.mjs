// A person's main journeys through the real program, in order, over one
// home folder: first start and signing in, a new project, opening it, a
// turn with the agent and its undo, an export, and a restart. Run by
// scripts/e2e under a virtual display.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { App, declared, personHome, screen, tearDown } from "./app.mjs";
import { decodePNG, inkShare } from "./png.mjs";
import { waitFor } from "./webdriver.mjs";

const dir = mkdtempSync(join(tmpdir(), "lumarel-e2e-"));
const figures = { homePainted: [], openToLive: [], writeToReload: [] };
let env;
let app;
let account; // the account service's fake
let keys; // the Secret Service
let browser; // what the person's browser was sent to
let project; // { id, path, designId }
let shown; // what shows the design once it is drawn

// A stand-in for the desktop's opener: "Show in folder" ends here when no
// file manager owns the D-Bus name, and it records what it was asked.
function fakeOpener(bin) {
  mkdirSync(bin, { recursive: true });
  const log = join(bin, "opened.log");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return log;
}

const openerLog = fakeOpener(join(dir, "bin"));

before(async () => {
  ({ keys, account, env, browser } = await personHome(dir, { PATH: join(dir, "bin") }));
});

after(async () => {
  if (process.env.LUMAREL_E2E_FIGURES) writeFileSync(process.env.LUMAREL_E2E_FIGURES, JSON.stringify(figures) + "\n");
  await tearDown({ app, account, keys, dir });
});

// Where the design shows on the page: the shown live frame, or the page's
// own drawing of the scene in a build without live pages.
const SHOWN = "iframe.poster-frame[data-shown], .slide";
const NO_LIVE = "the poster preview is not available in this build";

// How much of the design's area of the window is drawn.
async function designInk(shot) {
  const el = await app.s.find(SHOWN);
  const r = await app.s.rect(el);
  const img = decodePNG(shot);
  // Only the part inside the window.
  const x = Math.max(0, r.x), y = Math.max(0, r.y);
  const w = Math.min(r.x + r.width, img.width) - x, h = Math.min(r.y + r.height, img.height) - y;
  return inkShare(img, { x, y, width: w, height: h });
}

// What tells the design's current drawing apart: the live frame's version,
// or the layer ids the page drew.
function drawing() {
  return app.s.run(`const f = document.querySelector("iframe.poster-frame[data-shown]");
    if (f) return "v" + f.dataset.version;
    return [...document.querySelectorAll(".scene-slide [data-layer]")].map((e) => e.dataset.layer).join(",");`);
}

// The service's answers to one sign-in: the authorisation (sent on to the
// program's callback), the code's exchange, which the fake grants only for
// the verifier of that authorisation's challenge, and who signed in.
const SIGN_IN = ["GET /lumarel/v1/auth/desktop/authorize 302", "POST /lumarel/v1/auth/desktop/token 200", "GET /lumarel/v1/me 200"];
// What the pages ask once signed in: who is signed in, and their picture.
const SIGNED_IN = new Set(["GET /lumarel/v1/me 200", "GET /avatar.svg 200"]);

test("first start: the landing, signing in, the agent's set-up, and no projects yet", async () => {
  app = await App.start(env);
  // Signed out, the landing offers to sign in, without asking the service.
  const signIn = await app.withText("button", "Sign in");
  assert.equal(new URL(await app.s.url()).pathname, "/");
  assert.deepEqual(account.requests, []);
  await app.shot("1-landing");

  // The person's browser signs in at the service and comes back to the
  // program, which goes on by itself.
  await app.s.click(signIn);
  await app.at("/home", "/connect");
  const opened = readFileSync(browser.log, "utf8").trim().split("\n");
  assert.equal(opened.length, 1, opened.join("\n"));
  assert.ok(opened[0].startsWith(`${account.base}/lumarel/v1/auth/desktop/authorize?`), opened[0]);
  // The page the browser was left on, as its HTML spells it.
  await waitFor("the browser's page", () => existsSync(browser.page) && readFileSync(browser.page, "utf8").includes("<h1>You&#39;re signed in</h1>"));
  assert.deepEqual(account.faults, []);
  assert.deepEqual(account.requests.slice(0, SIGN_IN.length), SIGN_IN);
  assert.deepEqual(account.requests.slice(SIGN_IN.length).filter((r) => !SIGNED_IN.has(r)), []);

  await app.go("/connect");
  await app.withText("h1", "Connect Tamsel");
  if (declared("AgentStatus")) {
    // The fake agent is found through the adapter settings and is ready.
    let last;
    await waitFor("the agent to be ready", async () => {
      last = await app.call("AgentStatus");
      return last.ok && (last.ok.state === "ready" || last.ok.state === "running") ? true : null;
    }, 120_000).catch((e) => {
      throw new Error(`${e.message}; last status ${JSON.stringify(last)}`);
    });
    // The page shows it: every check done, and Continue goes on.
    await app.withText("button:not([disabled])", "Continue", 60_000);
  }
  await app.shot("1-connect");

  await app.go("/home");
  await app.withText("h1", "Projects");
  await app.withText("h3", "No projects yet");
  // The account menu shows who signed in, with the picture the service
  // gave.
  await app.s.click(await app.s.waitFind('button[aria-label="Account"]'));
  await app.withText(".account-menu .account-name", "Ada Lovelace");
  await app.withText(".account-menu .account-email", "ada@example.com");
  await waitFor("the account's picture", () => app.s.run('const i = document.querySelector(".account-menu .avatar img"); return !!i && i.complete && i.naturalWidth > 0;'));
  assert.ok(account.requests.includes("GET /avatar.svg 200"));
  await app.shot("1-home-signed-in");
});

test('a new project "Summer" from a preset is listed, with its thumbnail once drawn', async () => {
  await app.go("/home");
  const newButton = await app.withText("button", "New project");
  await app.s.click(newButton);
  const name = await app.s.waitFind('[role="dialog"] input:not([type="radio"])');
  await app.s.type(name, "Summer");
  await app.s.click(await app.withText('[role="dialog"] label.format', "Square"));
  await app.s.click(await app.withText('[role="dialog"] button', "Create project"));
  // Creating opens it; the projects page lists it.
  await app.at("/lumarel");
  const listed = await app.call("Projects");
  const summer = listed.ok.find((p) => p.name === "Summer");
  assert.ok(summer, `Summer is not among ${JSON.stringify(listed.ok.map((p) => p.name))}`);
  assert.deepEqual([summer.width, summer.height], [1080, 1080]);
  const opened = await app.call("OpenProject", summer.id);
  project = { id: summer.id, path: summer.path, designId: opened.ok.designs[0].id };

  await app.go("/home");
  const card = await app.withText("article.card", "Summer");
  assert.ok(card);
  // Thumbnails are drawn by the render side that exports.
  if (declared("Export")) {
    await waitFor("Summer's thumbnail", async () => (await app.s.findAll(`article.card[data-project="${summer.id}"] .card-thumb img`)).length > 0, 180_000);
  }
  await app.shot("2-home-listed");
});

test("opening it shows the starter design live in its frame", async (t) => {
  const live = await app.call("LiveURL", project.id, project.designId);
  t.diagnostic(live.error ? `no live pages: ${live.error}` : "the design shows in its live frame");
  // Without live pages the program says so, and the page draws the scene
  // itself; with them the design must show in its live frame.
  if (live.error) assert.equal(live.error, NO_LIVE);
  shown = live.error ? ".slide .scene-slide [data-layer]" : "iframe.poster-frame[data-shown]";
  await app.go("/home");
  const open = await app.s.waitFind(`article.card[data-project="${project.id}"] a.card-open`);
  const t0 = await app.s.run("return Date.now();");
  await app.s.click(open);
  await app.s.waitFind(shown, 120_000);
  figures.openToLive.push((await app.painted()) - t0);
  // The design is drawn: its area is not blank.
  const ink = await waitFor("the design to draw", async () => {
    const v = await designInk(screen());
    return v > 0.01 ? v : null;
  }, 60_000);
  assert.ok(ink > 0.01, `the design's area is ${ink * 100}% drawn`);
  await app.shot("3-design-live");

  // An outside write of the scene, as the agent makes, reloads the frame.
  const scene = join(project.path, "designs", project.designId, "scene.json");
  const before = await drawing();
  const doc = JSON.parse(readFileSync(scene, "utf8"));
  doc.layers = [...(doc.layers ?? []), { id: "e2e-note", name: "Note", type: "kit:Headline", frame: { x: 90, y: 700, w: 900 }, props: { text: "Written outside", size: 96 } }];
  const w0 = Date.now();
  writeFileSync(scene, JSON.stringify(doc));
  await waitFor("the design drawn again", async () => ((await drawing()) !== before ? true : null), 60_000);
  figures.writeToReload.push((await app.painted()) - w0);
});

// A scripted agent turn: the fake agent writes the scene and adds a code
// layer; the turn can be undone byte for byte.
test("a prompt edits the design through the agent and Undo restores its files", { skip: !declared("Send", "RestoreDesign") && "this build has no Send or RestoreDesign" }, async () => {
  const designDir = join(project.path, "designs", project.designId);
  const files = () => Object.fromEntries(readdirSync(designDir, { recursive: true }).filter((f) => !f.startsWith(".")).sort().map((f) => [f, existsSync(join(designDir, f)) && !isDir(join(designDir, f)) ? readFileSync(join(designDir, f)).toString("base64") : "dir"]));
  const beforeTurn = files();
  const scene = JSON.parse(readFileSync(join(designDir, "scene.json"), "utf8"));
  scene.layers = [...(scene.layers ?? []), { id: "agent-code", name: "Agent code", type: "code", src: "layers/agent.tsx" }];
  const steps = [
    { op: "write", path: join(designDir, "layers/agent.tsx"), content: 'export default function Agent() { return <div style={{ color: "#c0392b", fontSize: 80 }}>From the agent</div>; }\n' },
    { op: "write", path: join(designDir, "scene.json"), content: JSON.stringify(scene) },
  ];
  const version = await app.s.run('const f = document.querySelector("iframe.poster-frame[data-shown]"); return f ? f.dataset.version : null;');
  const sent = await app.call("Send", project.id, project.designId, { text: JSON.stringify(steps), images: [], layerIds: [], mode: "creative" });
  assert.deepEqual(sent, { ok: null });
  await waitFor("the agent's scene write", () => JSON.parse(readFileSync(join(designDir, "scene.json"), "utf8")).layers.some((l) => l.id === "agent-code"), 120_000);
  await waitFor("the reloaded frame", async () => {
    const v = await app.s.run('const f = document.querySelector("iframe.poster-frame[data-shown]"); return f ? f.dataset.version : null;');
    return v !== version ? v : null;
  }, 60_000);
  const undo = await app.withText("button", "Undo", 120_000);
  await app.shot("4-turn-review");
  await app.s.click(undo);
  await waitFor("the design's files as before the turn", () => JSON.stringify(files()) === JSON.stringify(beforeTurn), 60_000);
  assert.deepEqual(files(), beforeTurn);
});

function isDir(p) {
  try {
    return readdirSync(p) && true;
  } catch {
    return false;
  }
}

test('a PNG export at 2x has the right size and "Show in folder" reveals it', { skip: !declared("Export", "RevealExport") && "this build has no Export" }, async () => {
  await app.s.click(await app.withText("button", "Export"));
  await app.s.click(await app.withText('[role="dialog"] label, [role="dialog"] button', "2x"));
  await app.s.click(await app.withText('[role="dialog"] button', "Export"));
  const line = await waitFor("the export's saved line", () =>
    app.s.run('const s = [...document.querySelectorAll("[role=dialog] span")].find((e) => e.textContent.startsWith("Saved to ")); return s ? s.textContent : null;'), 180_000);
  const path = line.slice("Saved to ".length).trim();
  assert.ok(existsSync(path), path);
  const img = decodePNG(readFileSync(path));
  assert.deepEqual([img.width, img.height], [2160, 2160]);
  await app.shot("5-exported");
  await app.s.click(await app.withText('[role="dialog"] button', "Show in folder"));
  await waitFor("the reveal", () => existsSync(openerLog) && readFileSync(openerLog, "utf8").trim() !== "", 30_000);
});

test("after quitting and starting again the person is still signed in and the project is still there", async () => {
  await app.quit();
  app = null;
  // Quitting sealed the project into the library.
  const library = join(env.XDG_CONFIG_HOME, "LumarelByOndrel");
  assert.ok(existsSync(library));
  const seen = account.requests.length;
  app = await App.start(env);
  // The keychain kept the sign-in: the landing goes on by itself, to the
  // projects, or to the agent's set-up until the agent is ready.
  if ((await app.at("/home", "/connect")) === "/connect") {
    await app.s.click(await app.withText("button:not([disabled])", "Continue", 120_000));
    await app.at("/home");
  }
  await app.withText("article.card", "Summer");
  figures.homePainted.push((await app.painted()) - app.startedAt);
  assert.deepEqual(account.requests.slice(seen).filter((r) => !SIGNED_IN.has(r)), []);
  assert.deepEqual(account.faults, []);
  await app.shot("6-restarted");
  const open = await app.s.waitFind(`article.card[data-project="${project.id}"] a.card-open`);
  await app.s.click(open);
  await app.s.waitFind(shown, 120_000);
  await app.shot("6-reopened");
});
