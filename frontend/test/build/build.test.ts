// The build itself: the same sources give the same files; each route loads
// only what it draws; the pages carry their security policy; the licence
// list names what shipped.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";

import { afterAll, describe, expect, it } from "vitest";

import { routeFiles } from "../../scripts/route-files.mjs";
import { ROUTES } from "../../src/routes";
import { PREPAINT } from "../../src/theme/prepaint";
import { collectLicences, contentSecurityPolicy, leadingNotice, scriptHash } from "../../vite.plugins";
import { FRONTEND, OUT } from "../harness/server";

const temp = mkdtempSync(join(tmpdir(), "lumarel-frontend-"));
afterAll(() => rmSync(temp, { recursive: true, force: true }));

function tree(root: string): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir).sort()) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else files.set(relative(root, p), readFileSync(p).toString("base64"));
    }
  };
  walk(root);
  return files;
}

describe("the build", () => {
  it(
    "gives the same files from the same sources",
    () => {
      // Built twice as the program's build runs it, whatever this test
      // runner set in the environment.
      const env: NodeJS.ProcessEnv = { ...process.env, NODE_ENV: "production" };
      delete env.VITEST;
      const build = (name: string) => {
        const out = join(temp, name);
        execFileSync("npx", ["vite", "build", "--logLevel", "warn", "--outDir", out], { cwd: FRONTEND, stdio: "pipe", env });
        return tree(out);
      };
      const a = build("a");
      const b = build("b");
      expect([...a.keys()]).toContain("home.html");
      expect([...b.keys()]).toEqual([...a.keys()]);
      for (const [name, bytes] of a) expect(b.get(name), name).toBe(bytes);
    },
    120_000,
  );

  it("makes one page per route and nothing of the development mock", () => {
    const files = [...tree(OUT).keys()];
    for (const r of ROUTES) expect(files).toContain(r.file);
    for (const f of files.filter((f) => /\.(js|html)$/.test(f))) {
      expect(readFileSync(join(OUT, f), "utf8"), f).not.toContain("lumarel.mock.");
    }
  });

  it("loads the 3D library and the vector module on no route", () => {
    const assets = readdirSync(join(OUT, "assets"));
    const three = assets.filter((f) => f.endsWith(".js") && readFileSync(join(OUT, "assets", f), "utf8").includes("WebGLRenderer"));
    expect(three.length).toBeGreaterThan(0); // the kit's 3D layers load it on demand
    for (const r of ROUTES) {
      const loaded = [...routeFiles(OUT, readFileSync(join(OUT, r.file), "utf8"))];
      expect(loaded.length, r.file).toBeGreaterThan(0);
      for (const f of loaded) {
        expect(f.endsWith(".wasm"), `${r.file} loads ${f}`).toBe(false);
        expect(three, `${r.file} loads ${f}`).not.toContain(f.slice("/assets/".length));
        expect(readFileSync(join(OUT, f), "utf8"), `${r.file} loads ${f}`).not.toContain("harfbuzz");
      }
    }
  });

  it("puts the security policy before every script of every page, allowing only the pre-paint script inline", () => {
    const policy = contentSecurityPolicy();
    expect(policy).toContain(`script-src 'self' ${scriptHash(PREPAINT)};`);
    expect(policy).not.toMatch(/unsafe-eval|script-src[^;]*unsafe-inline/);
    for (const r of ROUTES) {
      const html = readFileSync(join(OUT, r.file), "utf8");
      const meta = html.indexOf('<meta http-equiv="Content-Security-Policy"');
      expect(meta, r.file).toBeGreaterThan(0);
      expect(html.indexOf("<script"), r.file).toBeGreaterThan(meta);
      expect(html).toContain(`content="${policy}"`);
      const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
      expect(inline, r.file).toEqual([PREPAINT]);
      expect(html).toContain(`<title>${r.title}</title>`);
    }
  });
});

describe("licences", () => {
  function pkg(root: string, name: string, manifest: object, files: Record<string, string>) {
    const dir = join(root, "node_modules", name);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "package.json"), JSON.stringify({ name, version: "1.0.0", ...manifest }));
    for (const [f, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, f)), { recursive: true });
      writeFileSync(join(dir, f), text);
    }
    return dir;
  }

  it("lists each shipped package once with its own licence text, and the fonts", () => {
    const root = join(temp, "licences");
    const a = pkg(root, "alpha", { license: "MIT" }, { LICENSE: "MIT alpha\n", "index.js": "", "esm/package.json": '{"type":"module"}', "esm/x.js": "" });
    const b = pkg(root, "@scope/beta", { license: { type: "ISC" } }, {
      "LICENCE.md": "ISC beta\n\n# Licenses of bundled dependencies\nlots more",
      "b.js": "",
    });
    const c = pkg(root, "gamma", { licenses: ["MIT", "Apache-2.0"] }, { "g.js": "// gamma\n// Copyright (c) 2009 G\n// MIT\nvar g;" });
    const d = pkg(root, "ours", { private: true }, { "o.js": "" });
    const list = collectLicences([
      join(a, "esm/x.js"),
      join(a, "index.js") + "?commonjs-proxy",
      join(b, "b.js"),
      join(c, "g.js"),
      join(d, "o.js"),
      "\0virtual:thing",
      join(FRONTEND, "src/routes.ts"),
    ]);
    expect(list.map((l) => [l.name, l.license, l.text])).toEqual([
      ["@scope/beta", "ISC", "ISC beta"],
      ["alpha", "MIT", "MIT alpha"],
      ["gamma", "MIT OR Apache-2.0", "gamma\nCopyright (c) 2009 G\nMIT"],
      ["Inter", "OFL-1.1", expect.stringContaining("SIL OPEN FONT LICENSE")],
      ["Stack Sans Headline", "OFL-1.1", expect.stringContaining("SIL OPEN FONT LICENSE")],
    ]);
  });

  it.each([
    ["/*!\n * lib v1\n * (c) 2020 Someone\n * @license MIT\n */\ncode()", "lib v1\n(c) 2020 Someone\n@license MIT"],
    ["/* a helper */\ncode()", ""],
    ["#!/usr/bin/env node\n// Copyright 2021 X\ncode()", "Copyright 2021 X"],
    ["code() // Copyright", ""],
  ])("finds the notice at the head of %j", (source, notice) => {
    expect(leadingNotice(source)).toBe(notice);
  });

  it("ships the list with the page", () => {
    const list = JSON.parse(readFileSync(join(OUT, "licences.json"), "utf8")) as { name: string; text: string }[];
    const names = list.map((l) => l.name);
    for (const n of ["react", "react-dom", "zustand", "motion", "@radix-ui/react-dialog", "Inter"]) expect(names).toContain(n);
    for (const l of list) expect(l.text.length, l.name).toBeGreaterThan(0);
    expect(names).not.toContain("@lumarel/kit");
  });
});

describe("page sources", () => {
  // Words from outside (the agent's, names, release notes) reach the page
  // as text only: no page code hands text to the HTML parser.
  it("never put text into the page as HTML", () => {
    const sinks = /dangerouslySetInnerHTML|\.innerHTML\b|\.outerHTML\b|insertAdjacentHTML|document\.write|createContextualFragment|srcdoc/;
    const found: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const p = join(dir, name);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.(ts|tsx)$/.test(name) && sinks.test(readFileSync(p, "utf8"))) found.push(relative(FRONTEND, p));
      }
    };
    walk(join(FRONTEND, "src"));
    expect(found).toEqual([]);
  });
});
