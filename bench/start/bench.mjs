// Start to a usable projects page: the program (started as the journeys
// start it, signed in, one project) beside a bare WebKitGTK window (Debian's
// MiniBrowser) showing a static page of one card, alternating in one run
// under one virtual display. Each figure is from the process's start (as
// /proc has it) to two animation frames after the card is in the page.
// Run through bench/start/run.sh. LUMAREL_START_BESIDE names another build
// of the program (an earlier one) to time in the same rounds.
import { readFileSync } from "node:fs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { App, PROGRAM, declared, environment, fakeAccount, keyring, personBrowser } from "../../e2e/app.mjs";
import { Driver, waitFor } from "../../e2e/webdriver.mjs";

const rounds = Number(process.argv[2] || 5);
const MINIBROWSER = process.env.LUMAREL_MINIBROWSER || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const STATIC = "file://" + resolve(import.meta.dirname, "static.html");
const BESIDE = process.env.LUMAREL_START_BESIDE || "";

function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - ticks / 100) * 1000;
}

const painted = (s) => s.runAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(Date.now())));");

const dir = mkdtempSync(join(tmpdir(), "lumarel-start-"));
const keys = await keyring(dir);
const account = await fakeAccount();
const env = environment(dir, { PATH: join(dir, "bin"), LUMAREL_API: account.base });
personBrowser(env);

// Once: sign in and make the project the projects page lists.
{
  const app = await App.start(env);
  await app.s.click(await app.withText("button", "Sign in"));
  await app.at("/home", "/connect");
  await app.go("/home");
  await app.s.click(await app.withText("button", "New project"));
  await app.s.type(await app.s.waitFind('[role="dialog"] input:not([type="radio"])'), "Summer");
  await app.s.click(await app.withText('[role="dialog"] button', "Create project"));
  await app.at("/lumarel");
  await app.go("/home");
  await app.withText("article.card", "Summer");
  // A person's projects have their thumbnails: the starts measured below
  // find them drawn, not a first drawing to make.
  if (declared("Export")) {
    await waitFor("the thumbnail", async () => (await app.s.findAll("article.card .card-thumb img")).length > 0, 180_000);
  }
  await app.quit();
}

// One start of program to its projects page, as App.start starts it.
async function usable(program) {
  const driver = await Driver.start(env);
  const app = new App(driver, await driver.session(program, ["--automation"]));
  app.pid = driver.programPid();
  app.startedAt = app.pid ? startedAt(app.pid) : Date.now();
  await app.withText("article.card", "Summer", 120_000);
  const ms = (await painted(app.s)) - app.startedAt;
  await app.quit();
  return ms;
}

const ours = [];
const beside = [];
const peer = [];
for (let i = 0; i < rounds; i++) {
  // The first start of a round comes just after the peer's exit and runs
  // slower: the two builds take turns at it.
  if (BESIDE && i % 2) beside.push(await usable(BESIDE));
  ours.push(await usable(PROGRAM));
  if (BESIDE && !(i % 2)) beside.push(await usable(BESIDE));

  const driver = await Driver.start(env);
  const s = await driver.session(MINIBROWSER, ["--automation"]);
  const t0 = startedAt(driver.programPid());
  await s.go(STATIC);
  await waitFor("the static card", () => s.run('return document.getElementById("card") !== null;'));
  peer.push((await painted(s)) - t0);
  await s.end();
  await driver.stop();
}
account.stop();
keys.stop();
rmSync(dir, { recursive: true, force: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const r = (xs) => xs.map(Math.round).join(", ");
console.log(`start to a usable projects page: median ${Math.round(median(ours))} ms (${r(ours)})`);
if (BESIDE) console.log(`${BESIDE} to a usable projects page: median ${Math.round(median(beside))} ms (${r(beside)})`);
console.log(`bare WebKitGTK (MiniBrowser) to a static page: median ${Math.round(median(peer))} ms (${r(peer)})`);
console.log(`ratio ${(median(ours) / median(peer)).toFixed(2)}`);
