// What a built route makes the browser load before any user action: the
// scripts, preloaded modules and style sheets its HTML names, and the
// modules those import statically.
import { readFileSync } from "node:fs";
import { join } from "node:path";

/**
 * @param {string} out the built page's folder
 * @param {string} html the route's HTML text
 * @returns {Set<string>} addresses like "/assets/home-abc.js"
 */
export function routeFiles(out, html) {
  const seen = new Set();
  const queue = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
  while (queue.length) {
    const file = queue.pop();
    if (seen.has(file)) continue;
    seen.add(file);
    if (!file.endsWith(".js")) continue;
    const code = readFileSync(join(out, file), "utf8");
    // `import ... from "./x.js"`, `import "./x.js"`, `export ... from "./x.js"`.
    for (const m of code.matchAll(/(?:^|[;\s])(?:import|export)\s*(?:[^"'();]*?\sfrom\s*)?["'](\.\/[^"']+)["']/g)) {
      queue.push("/assets/" + m[1].slice(2));
    }
  }
  return seen;
}
