// Writes the web-font catalogue that the fonts component compiles in: one
// entry per family of the service's metadata, as {"family", "category",
// "weights"} with the weights ascending. The order is the families' rank:
// the families of popular.txt first, in its order, then the rest
// alphabetically, so a picker that lists in catalogue order opens on the
// families people use.
//
//   node make_catalogue.mjs OUT.json
import { readFileSync, writeFileSync } from "node:fs";
import { APIDirect as families, APIv2 as details } from "google-font-metadata";

const categories = {
  "sans-serif": "Sans Serif",
  display: "Display",
  handwriting: "Handwriting",
  serif: "Serif",
  monospace: "Monospace",
};

// The weights of a family: the metadata's list, else its variant names
// ("regular" and "italic" are 400, "700italic" is 700).
function weightsOf(api, detail) {
  let list = detail?.weights;
  if (!Array.isArray(list) || list.length === 0) {
    list = (api.variants ?? []).map((v) => (/^\d+/.test(v) ? parseInt(v, 10) : 400));
  }
  return [...new Set(list.filter((w) => Number.isInteger(w) && w >= 1 && w <= 1000))].sort((a, b) => a - b);
}

const byFamily = new Map(Object.values(details).map((d) => [d.family, d]));
const out = [];
const seen = new Set();
for (const api of families) {
  const category = categories[api.category];
  if (!category) throw new Error(`unknown category ${api.category} of ${api.family}`);
  const key = api.family.toLowerCase();
  if (seen.has(key)) continue;
  seen.add(key);
  out.push({ family: api.family, category, weights: weightsOf(api, byFamily.get(api.family)) });
}
if (out.length === 0) throw new Error("the font metadata holds no families");

const popular = readFileSync(new URL("popular.txt", import.meta.url), "utf8")
  .split("\n")
  .map((l) => l.trim())
  .filter((l) => l && !l.startsWith("#"));
const rank = new Map();
for (const name of popular) {
  // A renamed or dropped family must not quietly fall out of the top.
  if (!seen.has(name.toLowerCase())) throw new Error(`popular.txt: ${name} is not in the font metadata`);
  if (rank.has(name.toLowerCase())) throw new Error(`popular.txt: ${name} is listed twice`);
  rank.set(name.toLowerCase(), rank.size);
}
const rankOf = (f) => rank.get(f.family.toLowerCase()) ?? Infinity;
const byName = (a, b) => (a.family < b.family ? -1 : a.family > b.family ? 1 : 0);
out.sort((a, b) => rankOf(a) - rankOf(b) || byName(a, b));

const [, , file] = process.argv;
if (!file) throw new Error("usage: node make_catalogue.mjs OUT.json");
writeFileSync(file, "[\n" + out.map((f) => JSON.stringify(f)).join(",\n") + "\n]\n");
