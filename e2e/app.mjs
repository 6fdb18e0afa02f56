// The real program in a window, started by WebKitWebDriver over a home
// folder of the journeys' own, with the real render browser and the fake
// agent and account service behind it.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { claudeWiring } from "../testdata/js/fake-agent/claude.mjs";
import { decodePNG, inkShare } from "./png.mjs";
import { Driver, elementId, waitFor } from "./webdriver.mjs";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const BUILD = process.env.LUMAREL_BUILD || join(ROOT, "build");
export const PROGRAM = process.env.LUMAREL_AUTOMATION_PROGRAM || join(BUILD, "lumarel-automation");
export const FAKE_ACCOUNT = process.env.LUMAREL_FAKE_ACCOUNT || join(BUILD, "src/cloud/lumarel-fake-account");
export const SHOTS = join(BUILD, "e2e");
export const ORIGIN = "lumarel://app";

// The operations this build declares, from the bindings the shell's tests
// keep equal to its registry.
const bindings = readFileSync(join(ROOT, "frontend/src/bridge/ops.gen.ts"), "utf8");
const opList = bindings.match(/opNames\s*=\s*\[([^\]]*)\]/);
export const OPS = new Set(opList ? [...opList[1].matchAll(/"([A-Za-z]+)"/g)].map((m) => m[1]) : []);
export const declared = (...ops) => ops.every((op) => OPS.has(op));

// Below this share of non-background pixels a window counts as blank: a
// renderer that draws nothing leaves one flat colour.
const BLANK = 0.002;

function esbuild() {
  const dir = join(ROOT, "node_modules/@esbuild");
  for (const arch of ["linux-x64", "linux-arm64"]) {
    const p = join(dir, arch, "bin/esbuild");
    if (existsSync(p)) return p;
  }
  return "";
}

// environment gives the program a home of its own under dir.
export function environment(dir, extra = {}) {
  const home = join(dir, "home");
  const agent = claudeWiring(dir);
  for (const d of ["", ".config", ".cache", ".local/share", "tmp", "exports"].map((s) => join(home, s))) mkdirSync(d, { recursive: true });
  const pass = ["PATH", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "LANG"];
  const env = Object.fromEntries(pass.filter((k) => process.env[k]).map((k) => [k, process.env[k]]));
  return {
    ...env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_DATA_HOME: join(home, ".local/share"),
    TMPDIR: join(home, "tmp"),
    LUMAREL_EXPORTS: join(home, "exports"),
    ...(process.env.LUMAREL_BROWSER ? { LUMAREL_BROWSER: process.env.LUMAREL_BROWSER } : {}),
    LUMAREL_ESBUILD: process.env.LUMAREL_ESBUILD || esbuild(),
    LIBGL_ALWAYS_SOFTWARE: "1",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    NO_AT_BRIDGE: "1",
    GTK_USE_PORTAL: "0",
    ...agent,
    ...extra,
    PATH: [extra.PATH, agent.PATH].filter(Boolean).join(":"),
  };
}

// The account service's loopback fake (lumarel-fake-account), which the
// program reaches through LUMAREL_API. It tells every request it answers,
// "<method> <path> <status>", and every fault it finds in what it was sent.
export async function fakeAccount() {
  const proc = spawn(FAKE_ACCOUNT, [], { stdio: ["pipe", "pipe", "inherit"] });
  const fake = { requests: [], faults: [], proc };
  const lines = createInterface({ input: proc.stdout });
  fake.base = await new Promise((resolve, reject) => {
    proc.once("error", reject);
    proc.once("exit", (code) => reject(new Error(`${FAKE_ACCOUNT} ended (${code}) before it told its address`)));
    lines.once("line", resolve);
  });
  lines.on("line", (l) => (l.startsWith("fault: ") ? fake.faults : fake.requests).push(l.replace(/^fault: /, "")));
  // Closing its input ends it.
  fake.stop = () => proc.stdin.end();
  return fake;
}

// A Secret Service for the program's keychain: gnome-keyring on the session
// bus of the run, its login keyring made and unlocked with a test password
// in a folder of its own.
export async function keyring(dir) {
  const home = join(dir, "keyring");
  for (const d of ["data", "run"]) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_RUNTIME_DIR: join(home, "run") };
  const proc = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "inherit"] });
  await new Promise((resolve) => proc.stdin.end("lumarel-test-password", resolve));
  const wait = spawn("gdbus", ["wait", "--session", "--timeout", "60", "org.freedesktop.secrets"], { env, stdio: ["ignore", "ignore", "inherit"] });
  const code = await new Promise((resolve) => wait.on("exit", resolve));
  if (code !== 0) {
    proc.kill();
    throw new Error(`the Secret Service did not start (gdbus wait: ${code})`);
  }
  return { stop: () => proc.kill() };
}

// The person's browser as the desktop knows it: the default handler of web
// addresses in the program's home, a stand-in that records each address and
// follows it as a browser would (redirects included), keeping the last page.
export function personBrowser(env) {
  const dir = join(env.HOME, "browser");
  mkdirSync(dir, { recursive: true });
  const log = join(dir, "opened.log");
  const page = join(dir, "page.html");
  const program = join(dir, "browser");
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\nexec curl -sS -L --max-time 60 -o '${page}' "$1"\n`);
  chmodSync(program, 0o755);
  const apps = join(env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, "lumarel-e2e-browser.desktop"), `[Desktop Entry]\nType=Application\nName=Browser\nExec=${program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  writeFileSync(join(env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=lumarel-e2e-browser.desktop\nx-scheme-handler/https=lumarel-e2e-browser.desktop\n");
  return { log, page };
}

// When the process pid started, in milliseconds of the wall clock.
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - ticks / 100) * 1000;
}

// The window's pixels as X has them, which is what a person sees. It has
// no frame, so they match the page's own coordinates.
export function screen() {
  const r = spawnSync("import", ["-window", "Lumarel by Ondrel", "-depth", "8", "PNG24:-"], { maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`import -window: ${r.stderr}`);
  return r.stdout;
}

export class App {
  static async start(env) {
    const driver = await Driver.start(env);
    try {
      const session = await driver.session(PROGRAM, ["--automation"]);
      const app = new App(driver, session);
      app.pid = driver.programPid();
      app.startedAt = app.pid ? startedAt(app.pid) : Date.now();
      return app;
    } catch (e) {
      await driver.stop();
      throw e;
    }
  }

  constructor(driver, session) {
    this.driver = driver;
    this.s = session;
  }

  go(path) {
    return this.s.go(ORIGIN + path);
  }

  // The page's path once it is on one of paths.
  async at(...paths) {
    return waitFor(`the page at ${paths.join(" or ")}`, async () => {
      const u = new URL(await this.s.url());
      return paths.includes(u.pathname) ? u.pathname : null;
    });
  }

  // The first element matching css whose text holds text.
  async withText(css, text, timeoutMs) {
    return waitFor(`${css} with "${text}"`, async () => {
      const el = await this.s.run("const [css, text] = arguments; return [...document.querySelectorAll(css)].find((e) => e.textContent.includes(text)) ?? null;", css, text);
      return el ? elementId(el) : null;
    }, timeoutMs);
  }

  // When the page painted what it shows now: two animation frames later.
  painted() {
    return this.s.runAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(Date.now())));");
  }

  call(op, ...args) {
    return this.s.runAsync(
      "const [op, args, done] = arguments; window.__lumarelBridge.call(op, args).then((r) => done({ ok: r ?? null }), (e) => done({ error: String(e.message) }));",
      op,
      args,
    );
  }

  // Saves the window's picture as build/e2e/<name>.png and fails when it
  // is blank. A page between two loads may be blank for a moment; a broken
  // renderer stays blank.
  async shot(name) {
    mkdirSync(SHOTS, { recursive: true });
    const file = join(SHOTS, `${name}.png`);
    let ink = 0;
    const end = Date.now() + 20_000;
    for (;;) {
      await this.painted().catch(() => {});
      const png = screen();
      writeFileSync(file, png);
      ink = inkShare(decodePNG(png));
      if (ink >= BLANK) return png;
      if (Date.now() > end) throw new Error(`the window is blank (${(ink * 100).toFixed(3)}% drawn): see ${file}`);
      await new Promise((r) => setTimeout(r, 250));
    }
  }

  // Closes the window as the person would and waits for the program to
  // finish its shutdown (which seals the open projects).
  async quit() {
    await this.s.run("window.__lumarelBridge.quit();").catch(() => {});
    if (this.pid) await waitFor("the program to exit", () => !existsSync(`/proc/${this.pid}`) || /\) Z /.test(readFileSync(`/proc/${this.pid}/stat`, "utf8")), 60_000);
    await this.s.end();
    await this.driver.stop();
  }

  // Ends the session and the driver; the program goes with them, or is
  // ended here so that no window outlives the journeys.
  async stop() {
    await this.s.end();
    await this.driver.stop();
    if (this.pid && existsSync(`/proc/${this.pid}`)) {
      try {
        process.kill(this.pid, "SIGKILL");
      } catch {}
    }
  }
}

// Ends a journey file's program, account fake and keyring, then removes its
// home. The web view's helper processes outlive the program by a moment and
// may still write its storage and cache. rmSync's own retries only retry the
// emptied folder, so a file written meanwhile keeps failing them: each try
// here walks the tree again, for up to a minute (a loaded machine ends those
// processes late).
// A person's home in dir: the keyring, the account fake, and a browser of
// its own that links open in; `extra` joins the program's environment.
export async function personHome(dir, extra = {}) {
  const keys = await keyring(dir);
  let account;
  try {
    account = await fakeAccount();
  } catch (e) {
    keys.stop();
    throw e;
  }
  const env = environment(dir, { LUMAREL_API: account.base, ...extra });
  return { keys, account, env, browser: personBrowser(env) };
}

export async function tearDown({ app, account, keys, dir }) {
  await app?.stop().catch(() => {});
  account?.stop();
  keys?.stop();
  for (let tries = 1; ; tries++) {
    try {
      rmSync(dir, { recursive: true, force: true });
      return;
    } catch (e) {
      if (tries === 600) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}
