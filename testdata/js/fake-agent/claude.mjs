// Puts the fake agent where Claude's adapter settings look: a Node.js that
// says it is 22 (the adapters' floor), the adapter package in
// LUMAREL_ADAPTER_DIR, and a stand-in `claude` that reports a signed-in
// account. Answers the environment to give the program; args are the fake
// agent's key=value arguments.
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

export function claudeWiring(dir, args = ["prompt=script"]) {
  const bin = join(dir, "agent-bin");
  mkdirSync(bin, { recursive: true });
  const node = join(bin, "node");
  writeFileSync(node, `#!/bin/sh\nif [ "$1" = --version ]; then echo v22.12.0; exit 0; fi\nexec '${process.execPath}' "$@"\n`);
  chmodSync(node, 0o755);
  const pkg = join(dir, "adapter/node_modules/@agentclientprotocol/claude-agent-acp");
  mkdirSync(join(pkg, "dist"), { recursive: true });
  writeFileSync(join(pkg, "package.json"), JSON.stringify({ name: "@agentclientprotocol/claude-agent-acp", version: "0.85.1", bin: { "claude-agent-acp": "dist/index.js" } }));
  copyFileSync(join(ROOT, "testdata/agent/adapter.js"), join(pkg, "dist/index.js"));
  return {
    PATH: `${bin}:${join(ROOT, "testdata/agent/bin")}:${process.env.PATH}`,
    LUMAREL_NODE: node,
    LUMAREL_ADAPTER_DIR: join(dir, "adapter"),
    FAKE_CLAUDE: join(ROOT, "testdata/agent/bin/claude"),
    FAKE_AGENT: join(ROOT, "testdata/js/fake-agent/agent.js"),
    FAKE_AGENT_ARGS: JSON.stringify(args),
  };
}
