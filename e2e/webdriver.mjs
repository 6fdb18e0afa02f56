// A small W3C WebDriver client over fetch, for WebKitWebDriver driving the
// real window. Only the commands the journeys use.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// waitFor polls fn until it answers something other than false, null or
// undefined; a bound that passes fails with what was waited for.
export async function waitFor(what, fn, timeoutMs = 60_000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v !== false && v !== null && v !== undefined) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ""}`);
    this.code = value?.error;
  }
}

// Driver is one WebKitWebDriver process; its environment is what the
// program it starts inherits.
export class Driver {
  static async start(env) {
    const port = await freePort();
    const proc = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
    const d = new Driver(proc, `http://127.0.0.1:${port}`);
    await waitFor("WebKitWebDriver to answer", async () => {
      if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${proc.exitCode}`);
      const r = await fetch(`${d.base}/status`).catch(() => null);
      return r?.ok ? true : null;
    }, 30_000);
    return d;
  }

  constructor(proc, base) {
    this.proc = proc;
    this.base = base;
  }

  async send(method, path, body, timeoutMs = 300_000) {
    const r = await fetch(this.base + path, {
      method,
      signal: AbortSignal.timeout(timeoutMs),
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new WebDriverError(r.status, { message: text });
    }
    if (!r.ok) throw new WebDriverError(r.status, json.value);
    return json.value;
  }

  async session(binary, args) {
    const value = await this.send("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }

  // The program's process, once WebKitWebDriver has started it.
  programPid() {
    try {
      return Number(readFileSync(`/proc/${this.proc.pid}/task/${this.proc.pid}/children`, "utf8").trim().split(/\s+/)[0]) || 0;
    } catch {
      return 0;
    }
  }

  async stop() {
    if (this.proc.exitCode !== null) return;
    const exited = new Promise((r) => this.proc.once("exit", r));
    this.proc.kill("SIGTERM");
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), 10_000);
    await exited;
    clearTimeout(timer);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  cmd(method, path, body) {
    return this.driver.send(method, `/session/${this.id}${path}`, body);
  }

  go(url) {
    return this.cmd("POST", "/url", { url });
  }

  url() {
    return this.cmd("GET", "/url");
  }

  title() {
    return this.cmd("GET", "/title");
  }

  // Runs body as a function in the top page (or the current frame).
  run(body, ...args) {
    return this.cmd("POST", "/execute/sync", { script: body, args });
  }

  // Runs body with a last argument to call with the answer.
  runAsync(body, ...args) {
    return this.cmd("POST", "/execute/async", { script: body, args });
  }

  async find(css) {
    const v = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return v[ELEMENT];
  }

  async findAll(css) {
    const v = await this.cmd("POST", "/elements", { using: "css selector", value: css });
    return v.map((e) => e[ELEMENT]);
  }

  // The first element matching css once there is one.
  waitFind(css, timeoutMs) {
    return waitFor(css, async () => (await this.findAll(css))[0] ?? null, timeoutMs);
  }

  click(el) {
    return this.cmd("POST", `/element/${el}/click`, {});
  }

  type(el, text) {
    return this.cmd("POST", `/element/${el}/value`, { text });
  }

  text(el) {
    return this.cmd("GET", `/element/${el}/text`);
  }

  rect(el) {
    return this.cmd("GET", `/element/${el}/rect`);
  }

  // A PNG of the view, or of one element of it.
  async screenshot(el) {
    const b64 = await this.cmd("GET", el ? `/element/${el}/screenshot` : "/screenshot");
    return Buffer.from(b64, "base64");
  }

  async end() {
    await this.driver.send("DELETE", `/session/${this.id}`, undefined, 15_000).catch(() => {});
  }
}

// The id of an element a script answered.
export function elementId(ref) {
  return ref[ELEMENT];
}
