// The design page's import graph: no module reaches itself through its
// imports, the canvas and the side panels never import each other, and
// the document below them imports neither.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const ROOT = resolve(__dirname, "../../src/design");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

function resolveImport(from: string, spec: string): string | null {
  const base = resolve(dirname(from), spec);
  for (const path of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts")]) {
    try {
      if (statSync(path).isFile()) return path;
    } catch {
      // not this one
    }
  }
  return null;
}

// Every relative import and re-export inside the folder, type-only ones
// too: a reader follows those as well.
function importGraph(root: string): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of sources(root)) {
    const src = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest);
    const to: string[] = [];
    src.forEachChild((n) => {
      if (!(ts.isImportDeclaration(n) || ts.isExportDeclaration(n)) || !n.moduleSpecifier || !ts.isStringLiteral(n.moduleSpecifier)) return;
      const spec = n.moduleSpecifier.text;
      if (!spec.startsWith(".")) return;
      const target = resolveImport(file, spec);
      if (target && target.startsWith(root + "/")) to.push(relative(root, target));
    });
    graph.set(relative(root, file), to);
  }
  return graph;
}

// cycles answers one path around each circle found by a depth-first walk.
function cycles(graph: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const walk = (node: string) => {
    state.set(node, "open");
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === "open") found.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) walk(next);
    }
    path.pop();
    state.set(node, "done");
  };
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) walk(node);
  return found;
}

const folder = (path: string) => (path.includes("/") ? path.slice(0, path.indexOf("/")) : "");

// crossings answers the imports from one folder into another.
function crossings(graph: Map<string, string[]>, from: string, into: string): string[] {
  return [...graph].flatMap(([file, to]) => (folder(file) === from ? to.filter((t) => folder(t) === into).map((t) => `${file} -> ${t}`) : []));
}

describe("the design page's import graph", () => {
  const graph = importGraph(ROOT);

  it("reads the folder", () => {
    expect(graph.get("doc/queue.ts")).toContain("session.ts");
  });

  it("has no circles", () => {
    expect(cycles(graph).map((c) => c.join(" -> "))).toEqual([]);
  });

  it.each([
    ["canvas", "panels"],
    ["panels", "canvas"],
    ["doc", "canvas"],
    ["doc", "panels"],
    ["doc", "thread"],
  ])("has no import from %s/ into %s/", (from, into) => {
    expect(crossings(graph, from, into)).toEqual([]);
  });

  // The document sits below everything but the page's state: the stores,
  // the session, the frames it sends scenes to, and the design list.
  it("lets the document import only itself and the state below it", () => {
    const below = ["designs.ts", "frames.ts", "session.ts", "storage.ts", "store.ts"];
    const reach = [...graph].flatMap(([file, to]) => (folder(file) === "doc" ? to.filter((t) => folder(t) !== "doc" && !below.includes(t)).map((t) => `${file} -> ${t}`) : []));
    expect(reach).toEqual([]);
  });

  it.each([
    ["a circle of two", { "a.ts": ["b.ts"], "b.ts": ["a.ts"] }, [["a.ts", "b.ts", "a.ts"]]],
    ["a longer circle", { "a.ts": ["b.ts"], "b.ts": ["c.ts"], "c.ts": ["a.ts"], "d.ts": ["a.ts"] }, [["a.ts", "b.ts", "c.ts", "a.ts"]]],
    ["a diamond is no circle", { "a.ts": ["b.ts", "c.ts"], "b.ts": ["d.ts"], "c.ts": ["d.ts"], "d.ts": [] }, []],
  ])("finds %s", (_name, edges, want) => {
    expect(cycles(new Map(Object.entries(edges)))).toEqual(want);
  });
});
