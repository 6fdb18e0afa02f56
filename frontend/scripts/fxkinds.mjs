// Writes src/design/panels/fxkinds.gen.json, the page's table of photo step
// kinds and their parameters, from the back end's own declaration of them:
// the output of `lumarel-dev fx kinds`, as it is. Run after changing the
// kinds (src/fx/kinds.cpp) and building the tool:
//   node scripts/fxkinds.mjs [path/to/lumarel-dev]
// The back end's unit tests fail while the file is out of date.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const OUT = join(here, "..", "src", "design", "panels", "fxkinds.gen.json");

// The tool: the argument, $LUMAREL_DEV, or the default build's.
export const devTool = (arg) => arg || process.env.LUMAREL_DEV || join(here, "..", "..", "build", "tools", "lumarel-dev", "lumarel-dev");

export const kindsFrom = (tool) => execFileSync(tool, ["fx", "kinds"], { encoding: "utf8" });

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(OUT, kindsFrom(devTool(process.argv[2])));
}
