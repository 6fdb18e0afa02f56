#!/usr/bin/env node
// A Model Context Protocol client on the official TypeScript SDK (its
// streamable HTTP transport), driven by JSON lines on standard input, for
// testing our tool server against a real peer. Each command carries an
// "id"; its answer is one JSON line with the same "id" (calls answer when
// they end, so answers may come out of order):
//   {"id", "op":"connect", "client", "url", "headers"?, "sessionId"?}
//       -> {ok, sessionId, serverInfo, protocolVersion, capabilities}
//   {"id", "op":"list", "client"}
//       -> {ok, tools, schemaErrors}  (each inputSchema compiled with ajv)
//   {"id", "op":"call", "client", "tool", "args"}
//       -> {ok, result, ms}
//   {"id", "op":"abort", "call": <id of a call>}  -> {ok}; the call then
//       answers {ok:false, error}
//   {"id", "op":"terminate", "client"}  -> {ok}  (DELETE of the session)
//   {"id", "op":"close", "client"}  -> {ok}
// A failure answers {ok:false, error, code}. The program ends when its
// input ends and every call has answered.
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import Ajv from "ajv";

const clients = new Map();
const aborts = new Map();
const pending = new Set();

function answer(id, body) {
  process.stdout.write(JSON.stringify({ id, ...body }) + "\n");
}

function failure(err) {
  return { ok: false, error: String(err?.message ?? err), code: err?.code ?? null };
}

async function run(cmd) {
  switch (cmd.op) {
    case "connect": {
      const transport = new StreamableHTTPClientTransport(new URL(cmd.url), {
        requestInit: { headers: cmd.headers ?? {} },
        sessionId: cmd.sessionId,
      });
      const client = new Client({ name: "lumarel-test", version: "1.0.0" });
      await client.connect(transport);
      clients.set(cmd.client, { client, transport });
      return {
        ok: true,
        sessionId: transport.sessionId ?? null,
        protocolVersion: transport.protocolVersion ?? null,
        serverInfo: client.getServerVersion() ?? null,
        capabilities: client.getServerCapabilities() ?? null,
      };
    }
    case "list": {
      const { tools } = await clients.get(cmd.client).client.listTools();
      const ajv = new Ajv({ strict: true, allowUnionTypes: true });
      const schemaErrors = [];
      for (const t of tools) {
        try {
          ajv.compile(t.inputSchema);
        } catch (e) {
          schemaErrors.push(`${t.name}: ${e.message}`);
        }
      }
      return { ok: true, tools, schemaErrors };
    }
    case "call": {
      const controller = new AbortController();
      aborts.set(cmd.id, controller);
      const start = performance.now();
      try {
        const result = await clients
          .get(cmd.client)
          .client.callTool({ name: cmd.tool, arguments: cmd.args }, undefined, {
            signal: controller.signal,
            timeout: 30 * 60 * 1000,
          });
        return { ok: true, result, ms: performance.now() - start };
      } finally {
        aborts.delete(cmd.id);
      }
    }
    case "abort": {
      aborts.get(cmd.call)?.abort("the test gave up");
      return { ok: true };
    }
    case "terminate": {
      await clients.get(cmd.client).transport.terminateSession();
      return { ok: true };
    }
    case "close": {
      await clients.get(cmd.client).client.close();
      clients.delete(cmd.client);
      return { ok: true };
    }
    default:
      throw new Error(`unknown op ${cmd.op}`);
  }
}

const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (!line.trim()) return;
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch (e) {
    answer(null, failure(e));
    return;
  }
  const p = run(cmd)
    .then((body) => answer(cmd.id, body))
    .catch((e) => answer(cmd.id, failure(e)))
    .finally(() => pending.delete(p));
  pending.add(p);
});
lines.on("close", async () => {
  while (pending.size) await Promise.allSettled([...pending]);
  for (const { client } of clients.values()) await client.close().catch(() => {});
  process.exit(0);
});
