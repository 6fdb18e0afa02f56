// A stand-in for an agent adapter package's program. With "--cli" it hands
// the arguments after it to the fake `claude` ($FAKE_CLAUDE), as the Claude
// adapter hands them to Claude's own command-line tool. Otherwise it
// appends how it was started (arguments, folder, environment) to
// $FAKE_START_LOG and becomes the fake agent ($FAKE_AGENT) with the
// arguments in $FAKE_AGENT_ARGS (a JSON list).
import { spawnSync } from "node:child_process";
import { appendFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const cli = process.argv.indexOf("--cli");
if (cli >= 0) {
  const r = spawnSync(process.env.FAKE_CLAUDE, process.argv.slice(cli + 1), { stdio: "inherit" });
  process.exit(r.status ?? 1);
}
if (process.env.FAKE_START_LOG) {
  const start = { argv: process.argv.slice(1), cwd: process.cwd(), env: process.env };
  appendFileSync(process.env.FAKE_START_LOG, JSON.stringify(start) + "\n");
}
process.argv.push(...JSON.parse(process.env.FAKE_AGENT_ARGS || "[]"));
await import(pathToFileURL(process.env.FAKE_AGENT).href);
