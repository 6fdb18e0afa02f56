// Writes src/design/panels/fxkinds.gen.json from the back end's table of
// photo step kinds (src/fx/kinds.cpp): per kind, each checked number with
// its range and, where the routine fills one in, its default. The page's
// step fields come from this file, so they take what the back end accepts.
// Run after changing the kinds table:
//   node scripts/fxkinds.mjs
// The unit tests fail while the file is out of date.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const KINDS_CPP = join(here, "..", "..", "src", "fx", "kinds.cpp");
export const OUT = join(here, "..", "src", "design", "panels", "fxkinds.gen.json");

const NUM = String.raw`(-?\d+(?:\.\d+)?)`;

// kindsFrom reads the table's text: every entry starts with {"<kind>", Class::.
export function kindsFrom(text) {
  const starts = [...text.matchAll(/^ {4}\{"([a-z0-9]+)", Class::k(\w+)/gm)];
  const kinds = {};
  starts.forEach((m, i) => {
    const body = text.slice(m.index, i + 1 < starts.length ? starts[i + 1].index : undefined);
    const fields = {};
    for (const r of body.matchAll(new RegExp(String.raw`f\.Range\("(\w+)", s\.(\w+), ${NUM}, ${NUM}\)`, "g"))) {
      if (r[1] !== r[2]) continue;
      fields[r[1]] = { min: Number(r[3]), max: Number(r[4]) };
    }
    for (const d of body.matchAll(new RegExp(String.raw`(?:orF|orInt|c\.Px)\(s\.(\w+), ${NUM}\)`, "g"))) {
      if (fields[d[1]]) fields[d[1]].default = Number(d[2]);
    }
    kinds[m[1]] = { class: m[2].toLowerCase(), fields };
  });
  return kinds;
}

export const render = (kinds) => JSON.stringify(kinds, null, 2) + "\n";

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(OUT, render(kindsFrom(readFileSync(KINDS_CPP, "utf8"))));
}
