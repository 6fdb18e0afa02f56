// The page's test servers, both on 127.0.0.1 and never on the development
// port 34115:
//  - the app server: the built page (out/) with the shell's page rule
//    ("home" opens "home.html"), the 404 page for anything else, and project
//    files under "/files/<project id>/<path>" from fixture project folders;
//  - the live server, on a second port (so poster frames really are of
//    another origin): a stand-in live poster page at
//    "/t/<token>/live/<key>/<design>", recording every request.
import { createReadStream, existsSync, realpathSync, statSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, resolve, sep } from "node:path";

import { DEV_PORT } from "../../src/routes";

export const FRONTEND = resolve(import.meta.dirname, "../..");
export const OUT = join(FRONTEND, "out");
export const TESTDATA = resolve(FRONTEND, "../testdata/frontend");
export const LIVE_TOKEN = "t0k3n";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".wasm": "application/wasm",
  ".webmanifest": "application/manifest+json",
};

export function contentType(file: string): string {
  return TYPES[extname(file).toLowerCase()] ?? "application/octet-stream";
}

function isFile(p: string): boolean {
  try {
    return statSync(p).isFile();
  } catch {
    return false;
  }
}

function send(req: IncomingMessage, res: ServerResponse, file: string, status = 200) {
  res.writeHead(status, {
    "Content-Type": contentType(file),
    "Content-Length": statSync(file).size,
    "X-Content-Type-Options": "nosniff",
    "Cache-Control": "no-cache",
  });
  if (req.method === "HEAD") res.end();
  else createReadStream(file).pipe(res);
}

function notFound(res: ServerResponse) {
  res.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
  res.end("not found\n");
}

// The shell's page rule over a folder of built files.
export function pageFile(root: string, path: string): string | null {
  let name = path.replace(/^\/+/, "").replace(/\/+$/, "");
  if (name === "" || name === ".") name = "index.html";
  if (name.split("/").some((e) => e === ".." || e === "")) return null;
  const last = name.slice(name.lastIndexOf("/") + 1);
  const tries = last.includes(".") ? [name, `${name}/index.html`] : [`${name}.html`, name, `${name}/index.html`];
  for (const t of tries) {
    const file = join(root, t);
    if (isFile(file)) return file;
  }
  return null;
}

// A project file: inside the project's fixture folder, no hidden or ".."
// elements, no link out of the folder.
export function projectFile(projects: string, projectId: string, path: string): string | null {
  const elements = path.split("/");
  if (!projectId || projectId.includes("/") || projectId.startsWith(".")) return null;
  if (path.includes("\\") || elements.some((e) => e === "" || e.startsWith("."))) return null;
  const folder = join(projects, projectId);
  if (!existsSync(folder)) return null;
  const file = join(folder, ...elements);
  if (!isFile(file)) return null;
  const real = realpathSync(file);
  return real.startsWith(realpathSync(folder) + sep) ? real : null;
}

export interface ServeOptions {
  out?: string; // the built page; default out/
  projects?: string; // fixture project folders by id; default testdata/frontend/projects
}

export interface Servers {
  base: string; // "http://127.0.0.1:<port>"
  liveBase: string; // "http://127.0.0.1:<other port>"
  liveURL(key: string, design: string): string;
  liveRequests: string[]; // path and query of every request to the live server
  close(): Promise<void>;
}

export function appHandler(opts: ServeOptions = {}) {
  const out = opts.out ?? OUT;
  const projects = opts.projects ?? join(TESTDATA, "projects");
  return (req: IncomingMessage, res: ServerResponse, next?: () => void) => {
    if (req.method !== "GET" && req.method !== "HEAD") {
      res.writeHead(405).end();
      return;
    }
    const raw = new URL(req.url ?? "/", "http://x").pathname;
    if (raw.startsWith("/files/")) {
      const [projectId, ...rest] = raw.slice("/files/".length).split("/");
      let file: string | null = null;
      try {
        file = projectFile(projects, decodeURIComponent(projectId), rest.map(decodeURIComponent).join("/"));
      } catch {
        file = null; // a bad percent escape
      }
      if (file) send(req, res, file);
      else notFound(res);
      return;
    }
    if (next) {
      next();
      return;
    }
    let path: string;
    try {
      path = decodeURIComponent(raw);
    } catch {
      notFound(res);
      return;
    }
    const file = pageFile(out, path);
    if (file) send(req, res, file);
    else send(req, res, join(out, "404.html"), 404);
  };
}

// listen binds 127.0.0.1 on a free port other than the development port.
export async function listen(server: Server): Promise<number> {
  for (;;) {
    await new Promise<void>((ok, fail) => {
      server.once("error", fail);
      server.listen(0, "127.0.0.1", () => {
        server.off("error", fail);
        ok();
      });
    });
    const port = (server.address() as AddressInfo).port;
    if (String(port) !== DEV_PORT) return port;
    await new Promise((ok) => server.close(ok));
  }
}

function closeServer(server: Server): Promise<void> {
  server.closeAllConnections();
  return new Promise((ok) => server.close(() => ok()));
}

export async function startServers(opts: ServeOptions = {}): Promise<Servers> {
  if (!existsSync(join(opts.out ?? OUT, "index.html"))) {
    throw new Error("the page is not built: run `npm run build --workspace frontend` first");
  }
  const app = createServer(appHandler(opts));
  const liveRequests: string[] = [];
  const frame = join(TESTDATA, "live", "frame.html");
  const live = createServer((req, res) => {
    liveRequests.push(req.url ?? "");
    const path = new URL(req.url ?? "/", "http://x").pathname;
    if (path.startsWith(`/t/${LIVE_TOKEN}/live/`) || path === "/frame.html") send(req, res, frame);
    else notFound(res);
  });
  const appPort = await listen(app);
  const livePort = await listen(live);
  const liveBase = `http://127.0.0.1:${livePort}`;
  return {
    base: `http://127.0.0.1:${appPort}`,
    liveBase,
    liveURL: (key, design) => `${liveBase}/t/${LIVE_TOKEN}/live/${key}/${design}`,
    liveRequests,
    close: async () => {
      await Promise.all([closeServer(app), closeServer(live)]);
    },
  };
}

// A real live page: the developer tool serves one design folder's live
// page (the render page with the design injected) on a loopback port of its
// own until stop. The tool is built with the C++ tree; LUMAREL_DEV_BIN names
// another.
export const DEV_TOOL = process.env.LUMAREL_DEV_BIN || resolve(FRONTEND, "../build/tools/lumarel-dev/lumarel-dev");

export async function serveLiveDesign(design: string): Promise<{ live: string; stop(): void }> {
  const { spawn } = await import("node:child_process");
  const { createInterface } = await import("node:readline");
  const child = spawn(DEV_TOOL, ["render", "design", design, "--serve"], { stdio: ["pipe", "pipe", "inherit"] });
  const live = await new Promise<string>((ok, fail) => {
    createInterface({ input: child.stdout! }).once("line", ok);
    child.once("exit", (code) => fail(new Error(`lumarel-dev ended: ${code}`)));
  });
  return {
    live,
    stop: () => {
      child.stdin?.end();
      child.kill();
    },
  };
}
