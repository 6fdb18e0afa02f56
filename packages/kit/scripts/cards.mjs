// Readers of the two design cards the agent gets (kit.md and icons.md),
// shared by the icon subset generator and the tests that hold the kit to
// the cards.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const cardsDir = join(dirname(fileURLToPath(import.meta.url)), "../../../src/lumarel/brief");

export function readCard(name) {
  return readFileSync(join(cardsDir, name), "utf8");
}

// parseKitCard gives one entry per "- `kit:Name`: doc. Defaults: `{json}`"
// line, with the group heading it sits under.
export function parseKitCard(text) {
  const out = [];
  let group = "";
  for (const line of text.split("\n")) {
    const h = /^## (.+)$/.exec(line);
    if (h) {
      group = h[1].trim();
      continue;
    }
    const m = /^- `kit:([A-Za-z0-9]+)`: (.*) Defaults: `(.*)`$/.exec(line);
    if (m) out.push({ group, name: m[1], doc: m[2], defaults: JSON.parse(m[3]) });
    else if (line.startsWith("- `kit:")) throw new Error(`kit card line not understood: ${line}`);
  }
  return out;
}

// parseIconsCard gives the icon sets with their styles (the default
// first) and names.
export function parseIconsCard(text) {
  const sets = {};
  for (const m of text.matchAll(/^\s*- "([a-z]+):" \([^)]*\): styles (.+)\.$/gm)) {
    const styles = [...m[2].matchAll(/"([a-z-]+)"( \(default\))?/g)];
    styles.sort((a, b) => (b[2] ? 1 : 0) - (a[2] ? 1 : 0));
    sets[m[1]] = { styles: styles.map((s) => s[1]), names: [] };
  }
  let cur = null;
  for (const line of text.split("\n")) {
    const h = /^## ([a-z]+): names$/.exec(line);
    if (h) {
      cur = h[1];
      continue;
    }
    if (line.startsWith("## ")) cur = null;
    if (!cur || !sets[cur]) continue;
    const body = line.replace(/^Social logos \(([a-z]+): only\): /, "");
    if (!body.trim()) continue;
    for (const n of body.split(",")) if (n.trim()) sets[cur].names.push(n.trim());
  }
  return sets;
}
