// Debian chromium driven by playwright-core, and pages opened in it with
// the stub bridge, no bridge at all, or the real back end's bridge.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { once } from "node:events";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

import { chromium, type Browser, type BrowserContext, type Frame, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

import { contentType, FRONTEND, pageFile, startServers, type Servers } from "./server";
import { DEFAULT_ANSWERS, installStub, type Answer, type Call, type StubOptions } from "./stub";

// Chromium's headless build where it is installed, as the render engine
// prefers it: it draws the same pages for about half the work of the full
// browser, which the tests share two cores with on CI.
export const HEADLESS_SHELL = "/usr/lib/chromium/chromium-headless-shell";

export function chromiumPath(): string {
  const fromEnv = process.env.LUMAREL_BROWSER;
  if (fromEnv) return fromEnv;
  if (existsSync(HEADLESS_SHELL)) return HEADLESS_SHELL;
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  } catch {
    throw new Error("chromium is not installed: run scripts/setup (it installs Debian's chromium)");
  }
}

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      // Pages the tests fulfil themselves have no address, so chromium
      // would count them as public and refuse their loopback poster frames.
      "--disable-features=LocalNetworkAccessChecks",
    ],
  });
}

// hasConvert: whether ImageMagick's convert is there, which draws the
// pictures some suites put in a project.
export function hasConvert(): boolean {
  try {
    execFileSync("convert", ["-version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// colourOf reads a screenshot in a page: the colour at a point given as
// shares of the picture's width and height, or else the mean of all of it.
export function colourOf(page: Page, png: Buffer, at?: [number, number]): Promise<number[]> {
  return page.evaluate(
    async ({ data, at }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d")!;
      g.drawImage(img, 0, 0);
      const px = at ? g.getImageData(Math.round(at[0] * img.width), Math.round(at[1] * img.height), 1, 1).data : g.getImageData(0, 0, c.width, c.height).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < px.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += px[i + k];
      return sum.map((v) => v / (px.length / 4));
    },
    { data: png.toString("base64"), at },
  );
}

// withBrowser starts the test servers and chromium before a file's tests
// and stops them after; the answer's fields are set once they run.
export function withBrowser(): { servers: Servers; browser: Browser } {
  const env = {} as { servers: Servers; browser: Browser };
  beforeAll(async () => {
    env.servers = await startServers();
    env.browser = await launch();
  });
  afterAll(async () => {
    await env.browser?.close();
    await env.servers?.close();
  });
  return env;
}

export interface OpenOptions {
  // The stub bridge with these answers; false for no bridge at all.
  stub?: StubOptions | false;
  // Local storage the page finds on its first load.
  storage?: Record<string, string>;
  colorScheme?: "light" | "dark";
  viewport?: { width: number; height: number };
}

export interface Opened {
  context: BrowserContext;
  page: Page;
  close(): Promise<void>;
}

// newPage opens a fresh context (its own storage) with the bridge asked
// for; navigate with page.goto.
// Waits and actions get a minute, not playwright's half: a page served from
// its sources takes several seconds to load on two busy cores.
const WAIT_MS = 60_000;

export async function newPage(browser: Browser, opts: OpenOptions = {}): Promise<Opened> {
  const context = await browser.newContext({
    colorScheme: opts.colorScheme ?? "light",
    viewport: opts.viewport ?? { width: 1280, height: 800 },
  });
  context.setDefaultTimeout(WAIT_MS);
  if (opts.storage) {
    await context.addInitScript((items: Record<string, string>) => {
      if (sessionStorage.getItem("__seeded")) return;
      sessionStorage.setItem("__seeded", "1");
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  if (opts.stub !== false) {
    await context.addInitScript(installStub, { ...(opts.stub ?? {}), defaults: DEFAULT_ANSWERS });
  }
  const page = await context.newPage();
  return { context, page, close: () => context.close() };
}

export function calls(page: Page, op?: string): Promise<Call[]> {
  return page.evaluate((o) => window.__stub.calls.filter((c) => o === undefined || c.op === o), op);
}

// waitForCalls waits until the page made the operation count times and
// answers those calls.
export async function waitForCalls(page: Page, op: string, count = 1): Promise<Call[]> {
  await page.waitForFunction(([o, n]) => window.__stub.calls.filter((c) => c.op === o).length >= n, [op, count] as const);
  return calls(page, op);
}

export async function emit(page: Page, name: string, payload: unknown): Promise<void> {
  // Events only reach a page that listens; wait until it does.
  await page.waitForFunction((n) => window.__stub.listening(n) > 0, name);
  await page.evaluate(([n, p]) => window.__stub.emit(n, p), [name, payload] as const);
}

// idle waits until the page has drawn everything that earlier events asked
// for: two display frames and a task after them.
export async function idle(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))),
      ),
  );
}

export async function settle(page: Page, op: string, a: { result: unknown } | { error: string }): Promise<void> {
  await page.waitForFunction(([o, x]) => window.__stub.settle(o, x), [op, a] as const);
}

export function answer(page: Page, op: string, a: Answer | Answer[]): Promise<void> {
  return page.evaluate(([o, x]) => window.__stub.answer(o, x), [op, a] as const);
}

// The real back end: `lumarel-call --serve` (a test build of the shell)
// serves the same page files and answers the bridge over loopback HTTP. The
// page gets the shell's own bridge script for that transport.
export interface Backend {
  base: string;
  token: string;
  script: string;
  events: string[]; // the back end's event lines, in order
  stop(): Promise<void>;
}

export async function startBackend(program: string, env: NodeJS.ProcessEnv): Promise<Backend> {
  const child: ChildProcess = spawn(program, ["--serve"], { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout! });
  const events: string[] = [];
  const first = new Promise<{ url: string; token: string }>((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`${program} exited with ${code} before serving`)));
    lines.on("line", (line) => {
      const msg = JSON.parse(line);
      if (msg.url) resolve(msg);
      else if (msg.event) events.push(line);
    });
  });
  const { url, token } = await first;
  const script = await (await fetch(`${url}/bridge.js?token=${token}`)).text();
  return {
    base: url,
    token,
    script,
    events,
    stop: async () => {
      child.stdin!.end();
      if (child.exitCode === null) await once(child, "exit");
    },
  };
}

// newBackendPage opens a page with the back end's bridge. With out set, the
// page's own files come from that folder (the page as built here) and
// everything else (calls, events, project files) from the back end; with
// files set too, the page carries the cookie the back end's own page
// answer would have set, which its files address asks for.
// errors collects the page's uncaught errors, for a test to find none.
export async function newBackendPage(browser: Browser, backend: Backend, out?: string, opts: { files?: boolean } = {}): Promise<Opened & { errors: string[] }> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(backend.script);
  if (opts.files) await context.addCookies([{ name: "lumarel_token", value: backend.token, url: backend.base, httpOnly: true, sameSite: "Strict" }]);
  if (out) {
    await context.route(
      (url) => url.origin === backend.base,
      async (route) => {
        const url = new URL(route.request().url());
        const file = route.request().method() === "GET" && !url.pathname.startsWith("/files/") ? pageFile(out, decodeURIComponent(url.pathname)) : null;
        if (file) await route.fulfill({ path: file, contentType: contentType(file) });
        else await route.continue();
      },
    );
  }
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  return { context, page, errors, close: () => context.close() };
}

export type BridgeCall = (op: string, args: unknown[]) => Promise<unknown>;

// openBackendDesign makes a project of one square 1080 design on the back
// end, lets before set up its files and brand, writes the scene, and opens
// the design page once its live frame shows.
export async function openBackendDesign(page: Page, backend: Backend, scene: object, before?: (call: BridgeCall, id: string, path: string) => Promise<void>) {
  await page.goto(`${backend.base}/home?token=${backend.token}`);
  const call: BridgeCall = (op, args) => page.evaluate(([o, a]) => window.__lumarelBridge!.call(o, a), [op, args] as const);
  const { id, path } = (await call("CreateProject", ["Poster", "square", 1080, 1080])) as { id: string; path: string };
  const opened = (await call("OpenProject", [id])) as { designs: { id: string }[] };
  const designId = opened.designs[0].id;
  await before?.(call, id, path);
  await call("EditScene", [id, designId, [{ op: "set", scene }]]);
  await page.goto(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);
  const shown = page.locator("iframe.poster-frame[data-shown]");
  await shown.waitFor({ timeout: 60_000 });
  const frame = async (): Promise<Frame> => (await shown.elementHandle())!.contentFrame() as Promise<Frame>;
  return { id, path, designId, call, frame, sceneFile: join(path, "designs", designId, "scene.json") };
}

// The back end program is built with the shell (CMake); LUMAREL_CALL names
// another.
export const backendProgram = (): string => process.env.LUMAREL_CALL || resolve(FRONTEND, "../build/tools/lumarel-call/lumarel-call");

export interface BackendOptions {
  // More environment for the back end, made from its home folder (an
  // agent's wiring, say); it wins over the defaults.
  env?: (home: string) => NodeJS.ProcessEnv;
}

// withBackend starts the back end over a fresh home folder and chromium
// before a suite's tests, and stops them after.
export function withBackend(program: string, opts: BackendOptions = {}): { backend: Backend; browser: Browser; home: string } {
  const env = { home: mkdtempSync(join(tmpdir(), "lumarel-backend-")) } as { backend: Backend; browser: Browser; home: string };
  beforeAll(async () => {
    env.backend = await startBackend(program, {
      PATH: process.env.PATH,
      HOME: env.home,
      XDG_CONFIG_HOME: join(env.home, "config"),
      XDG_CACHE_HOME: join(env.home, "cache"),
      TMPDIR: env.home,
      LUMAREL_EXPORTS: join(env.home, "exports"),
      ...opts.env?.(env.home),
    });
    env.browser = await launch();
  });
  afterAll(async () => {
    await env.browser?.close();
    await env.backend?.stop();
    rmSync(env.home, { recursive: true, force: true });
  });
  return env;
}

