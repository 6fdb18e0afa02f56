// What the web page's benchmarks share: the built page served with the
// shell's page rule ("home" opens "home.html") on a loopback port, and
// Debian's chromium.
import { execFileSync } from "node:child_process";
import { createReadStream, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join } from "node:path";

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json", ".woff2": "font/woff2" };

export async function serveOut(out) {
  const server = createServer((req, res) => {
    let name = new URL(req.url, "http://x").pathname.replace(/^\/+|\/+$/g, "") || "index";
    if (!extname(name)) name += ".html";
    const file = join(out, name);
    try {
      statSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

export const chromiumPath = () => execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
