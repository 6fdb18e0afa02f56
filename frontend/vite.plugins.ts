// The build's own steps: each page's head (title, security policy, the
// pre-paint theme script, icons, fonts), the house fonts, and the list of
// open-source licences of what ships.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, realpathSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, dirname, join, sep } from "node:path";
import { fileURLToPath } from "node:url";

// Through its path: the config loader runs workspace packages as plain Node.
import { APP_FONTS } from "../packages/tokens/src/index.ts";
import type { HtmlTagDescriptor, Plugin } from "vite";

import { ROUTES, type Route } from "./src/routes.ts";
import { PREPAINT } from "./src/theme/prepaint.ts";

const require = createRequire(import.meta.url);

// The base64 SHA-256 of a script text, as a Content-Security-Policy source.
export function scriptHash(text: string): string {
  return `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
}

// The policy of every page: scripts only from the page itself and the
// pre-paint theme script; frames only from the loopback tool server, which
// serves the live posters; no plugins, no form posts, no base changes.
// Styles may be inline: the component kit and the poster kit set them.
export function contentSecurityPolicy(): string {
  return [
    "default-src 'self'",
    `script-src 'self' ${scriptHash(PREPAINT)}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob: http://127.0.0.1:*",
    "font-src 'self' data:",
    "connect-src 'self'",
    "media-src 'self' data: blob:",
    "frame-src http://127.0.0.1:*",
    "worker-src 'self' blob:",
    "manifest-src 'self'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

const FONTS_CSS = "/fonts/vorlin/vorlin.css";
const CHARSET = '<meta charset="utf-8" />';

// What a page paints before its script runs: the house background and an
// empty title bar, so a start or a page switch never shows a blank window.
// The page's first render replaces it.
export const SKELETON = '<div class="page" aria-hidden="true"><header class="titlebar"></header></div>';

// The HTML of a route before the build fills its head: every route is the
// same document around its own script.
export function routeHtml(route: Route): string {
  return `<!doctype html>
<html lang="en">
  <head>
    ${CHARSET}
    <meta name="viewport" content="width=device-width, initial-scale=1" />
  </head>
  <body>
    <div id="root">${SKELETON}</div>
    <script type="module" src="/${route.entry}"></script>
  </body>
</html>
`;
}

// The routes' HTML files exist only in the build: made from the route table
// (src/routes.ts), then given their heads.
export function pages(): Plugin {
  let root = "";
  const routeOf = (id: string) => (dirname(id) === root ? ROUTES.find((r) => r.file === basename(id)) : undefined);
  return {
    name: "lumarel-pages",
    enforce: "pre",
    configResolved(config) {
      root = config.root;
    },
    resolveId(id) {
      return routeOf(id) ? id : null;
    },
    load(id) {
      const route = routeOf(id);
      return route ? routeHtml(route) : null;
    },
    configureServer(server) {
      // The development server answers a route's address with its page.
      server.middlewares.use(async (req, res, next) => {
        const path = (req.url ?? "/").split("?")[0].replace(/\/+$/, "") || "/";
        const route = ROUTES.find((r) => r.path === path || `/${r.file}` === path);
        if (!route) return next();
        const html = await server.transformIndexHtml(req.url ?? "/", routeHtml(route), req.originalUrl);
        res.setHeader("Content-Type", "text/html; charset=utf-8");
        res.end(html);
      });
    },
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const route = ROUTES.find((r) => r.file === basename(ctx.filename)) ?? ROUTES.find((r) => r.path === ctx.path);
        if (!route) throw new Error(`${ctx.filename} is not a route of the page`);
        // The policy governs only what comes after it: it goes right after
        // the character set, before any script. The development server
        // runs inline scripts of its own; only the built pages carry it.
        if (!ctx.server) {
          if (!html.includes(CHARSET)) throw new Error(`${ctx.filename} lacks ${CHARSET}`);
          const policy = `<meta http-equiv="Content-Security-Policy" content="${contentSecurityPolicy()}" />`;
          html = html.replace(CHARSET, `${CHARSET}\n    ${policy}`);
        }
        const tags: HtmlTagDescriptor[] = [
          { tag: "title", children: route.title, injectTo: "head" },
          { tag: "script", children: PREPAINT, injectTo: "head" },
          { tag: "meta", attrs: { name: "theme-color", content: "#0b0b0c" }, injectTo: "head" },
          { tag: "link", attrs: { rel: "manifest", href: "/site.webmanifest" }, injectTo: "head" },
          { tag: "link", attrs: { rel: "icon", href: "/favicon.ico", sizes: "48x48" }, injectTo: "head" },
          { tag: "link", attrs: { rel: "icon", href: "/icon.svg", type: "image/svg+xml" }, injectTo: "head" },
          {
            tag: "link",
            attrs: { rel: "icon", href: "/icon-32.png", type: "image/png", sizes: "32x32" },
            injectTo: "head",
          },
          {
            tag: "link",
            attrs: { rel: "icon", href: "/icon-16.png", type: "image/png", sizes: "16x16" },
            injectTo: "head",
          },
          { tag: "link", attrs: { rel: "apple-touch-icon", href: "/apple-touch-icon.png" }, injectTo: "head" },
          { tag: "link", attrs: { rel: "stylesheet", href: FONTS_CSS }, injectTo: "head" },
        ];
        return { html, tags };
      },
    },
  };
}

function tokensFolder(): string {
  return dirname(require.resolve("@lumarel/tokens/package.json"));
}

// The house fonts, loaded from "/fonts/vorlin/" and drawn only once loaded.
export function fontsCss(): string {
  return APP_FONTS.map(
    (f) =>
      `@font-face{font-family:"${f.family}";font-style:normal;font-weight:${f.weight};` +
      `font-display:block;src:url("${f.file}") format("woff2")}\n`,
  ).join("");
}

export function fonts(): Plugin {
  const folder = join(tokensFolder(), "fonts");
  return {
    name: "lumarel-fonts",
    configureServer(server) {
      server.middlewares.use("/fonts/vorlin", (req, res, next) => {
        const name = (req.url ?? "").split("?")[0].replace(/^\//, "");
        if (name === "vorlin.css") {
          res.setHeader("Content-Type", "text/css; charset=utf-8");
          res.end(fontsCss());
          return;
        }
        const font = APP_FONTS.find((f) => f.file === name);
        if (!font) return next();
        res.setHeader("Content-Type", "font/woff2");
        res.end(readFileSync(join(folder, font.file)));
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: FONTS_CSS.slice(1), source: fontsCss() });
      for (const f of APP_FONTS) {
        this.emitFile({ type: "asset", fileName: `fonts/vorlin/${f.file}`, source: readFileSync(join(folder, f.file)) });
      }
    },
  };
}

export interface Licence {
  name: string;
  version: string;
  license: string;
  text: string;
}

const LICENCE_FILE = /^(licen[cs]e|copying)([.-].*)?$/i;

// Where a licence file goes on to list the licences of what its package
// bundled, the package's own licence ends.
const BUNDLED_SECTION = /^#+ *Licen[cs]es of bundled dependencies/im;

// The comment that opens a source file, when it states a licence or a
// copyright: the notice of packages that ship no licence file.
export function leadingNotice(source: string): string {
  const text = source.replace(/^#![^\n]*\n/, "").trimStart();
  let lines: string[] = [];
  if (text.startsWith("/*")) {
    const end = text.indexOf("*/");
    lines = text.slice(text.startsWith("/*!") ? 3 : 2, end < 0 ? undefined : end).split("\n").map((l) => l.replace(/^\s*\*+ ?/, "").replace(/\*+\s*$/, ""));
  } else {
    for (const l of text.split("\n")) {
      if (!l.trimStart().startsWith("//")) break;
      lines.push(l.trimStart().replace(/^\/\/-*\s?/, ""));
    }
  }
  const notice = lines.map((l) => l.trimEnd()).join("\n").replace(/^\n+|\n+$/g, "");
  return /licen[cs]e|copyright/i.test(notice) ? notice : "";
}

// Licence files of packages that publish neither a licence file nor a
// notice, copied from their source repositories.
const KEPT_LICENCES = fileURLToPath(new URL("./licences/", import.meta.url));

function licenceText(folder: string, name: string, firstFile: string | undefined): string {
  const files = readdirSync(folder)
    .filter((f) => LICENCE_FILE.test(f))
    .sort();
  if (files.length) {
    const text = readFileSync(join(folder, files[0]), "utf8");
    const bundled = text.search(BUNDLED_SECTION);
    return (bundled > 0 ? text.slice(0, bundled) : text).trim();
  }
  const notice = firstFile ? leadingNotice(readFileSync(firstFile, "utf8")) : "";
  const kept = join(KEPT_LICENCES, `${name.replace(/^@/, "").replace(/\//g, "+")}.txt`);
  return notice || (existsSync(kept) ? readFileSync(kept, "utf8").trim() : "");
}

function licenseField(pkg: Record<string, unknown>): string {
  const l = pkg.license ?? pkg.licenses;
  if (typeof l === "string") return l;
  if (Array.isArray(l)) return l.map((x) => (typeof x === "string" ? x : (x as { type?: string }).type)).join(" OR ");
  if (l && typeof l === "object" && typeof (l as { type?: unknown }).type === "string") return (l as { type: string }).type;
  return "";
}

// The package that holds a file: the nearest folder above it with a
// package.json that names a package.
function packageOf(file: string, cache: Map<string, string | null>): string | null {
  let dir = dirname(file);
  const seen: string[] = [];
  for (;;) {
    const known = cache.get(dir);
    if (known !== undefined) {
      for (const d of seen) cache.set(d, known);
      return known;
    }
    seen.push(dir);
    const manifest = join(dir, "package.json");
    if (existsSync(manifest)) {
      try {
        if (typeof JSON.parse(readFileSync(manifest, "utf8")).name === "string") {
          for (const d of seen) cache.set(d, dir);
          return dir;
        }
      } catch {
        // not a manifest we can read: keep looking above
      }
    }
    const up = dirname(dir);
    if (up === dir) {
      for (const d of seen) cache.set(d, null);
      return null;
    }
    dir = up;
  }
}

// The licence of each package (outside our own workspaces) whose code went
// into the bundle, and of the house fonts.
export function collectLicences(moduleIds: Iterable<string>): Licence[] {
  const cache = new Map<string, string | null>();
  // Package folder -> the first of its files that went into the bundle.
  const folders = new Map<string, string | undefined>();
  let viteRuntime = false;
  for (const id of [...moduleIds].sort()) {
    if (id.startsWith("\0vite/")) viteRuntime = true;
    if (!id.startsWith("/")) continue;
    const file = id.split("?")[0];
    if (!file.split(sep).includes("node_modules")) continue;
    const folder = packageOf(file, cache);
    if (folder && !folders.has(realpathSync(folder))) folders.set(realpathSync(folder), file);
  }
  if (viteRuntime) folders.set(realpathSync(dirname(require.resolve("vite/package.json"))), undefined);
  const byKey = new Map<string, Licence>();
  for (const [folder, firstFile] of folders) {
    const pkg = JSON.parse(readFileSync(join(folder, "package.json"), "utf8")) as Record<string, unknown>;
    if (pkg.private === true) continue;
    const l: Licence = {
      name: String(pkg.name),
      version: String(pkg.version ?? ""),
      license: licenseField(pkg),
      text: licenceText(folder, String(pkg.name), firstFile),
    };
    byKey.set(`${l.name}@${l.version}`, l);
  }
  const tokens = tokensFolder();
  const fontPackages: [string, string, string][] = [
    ["Inter", "@fontsource/inter", "LICENSE-Inter.txt"],
    ["Stack Sans Headline", "@fontsource/stack-sans-headline", "LICENSE-StackSansHeadline.txt"],
  ];
  for (const [name, pkgName, file] of fontPackages) {
    const pkg = JSON.parse(readFileSync(require.resolve(`${pkgName}/package.json`, { paths: [tokens] }), "utf8"));
    byKey.set(name, {
      name,
      version: String(pkg.version),
      license: licenseField(pkg),
      text: readFileSync(join(tokens, "fonts", file), "utf8").trim(),
    });
  }
  return [...byKey.values()].sort((a, b) =>
    a.name === b.name ? (a.version < b.version ? -1 : 1) : a.name.toLowerCase() < b.name.toLowerCase() ? -1 : 1,
  );
}

export function licences(): Plugin {
  return {
    name: "lumarel-licences",
    apply: "build",
    generateBundle(_options, bundle) {
      const ids: string[] = [];
      for (const item of Object.values(bundle)) {
        if (item.type === "chunk") ids.push(...item.moduleIds);
      }
      this.emitFile({ type: "asset", fileName: "licences.json", source: JSON.stringify(collectLicences(ids)) });
    },
  };
}
