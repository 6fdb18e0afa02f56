#!/usr/bin/env node
// A small coding agent on the official Agent Client Protocol SDK, for
// testing our client against a real peer. Behaviour is chosen by
// key=value arguments:
//   init=ok|auth|crash|hang  answer initialize, refuse it (-32000), exit, or never answer
//   hang-init-after=<file>   answer the first initialize (and create the file),
//                            never answer one while the file exists
//   prompt=normal|auth|crash|honour|ignore|reason|flood|unknown|env|echo|script|fail|turn
//                            script: the prompt's last text block (after its context
//                            text, if any) is a JSON list of
//                            steps run in order, each answered by one text piece
//                            {"ok": result} or {"error": {code, message, data}}:
//                              {"op":"read","path","line","limit"}  {"op":"write","path","content"}
//                              {"op":"permission","options":[...]}
//                              {"op":"create","name","command","args","env","cwd","limit"}
//                              {"op":"output"|"wait"|"kill"|"release","name"}
//                              {"op":"output-until","name","contains"}: output polled until it holds the text
//                              {"op":"wait-cancel","name","afterMs"}: a wait the agent gives up
//                              {"op":"exit","code"}: the agent process ends at once
//                              {"op":"raw","method","params"}: any request, sessionId added
//                              {"op":"ask","intro","questions","timeoutMs"}: through the
//                                session's "lumarel" tool server entry, as the question tool
//                            fail: the prompt fails with fail=<message> as a plain error,
//                            or with fail=<JSON {code, message, data}> as a protocol error
//                            turn: a design turn as a person sees one: the reply in
//                            pieces, the scene of the design named in the context read,
//                            TURN_QUESTIONS asked through the tool server's ask_user
//                            (an MCP client on the official SDK), the answer to "words"
//                            written as the text of the scene's "headline" layer, and a
//                            closing line; the ask_user result is logged as "ask_user"
//                            designer: a turn as a coding agent takes one, chosen further by
//                            the person's words: it plans, reads the brief, the kit card and
//                            the scene, asks DESIGNER_QUESTIONS through ask_user, writes kit
//                            layers into scene.json in two saves and calls look; it honours
//                            session/cancel between steps. With "ignore stop" in the words
//                            it goes on after a cancel: once the question is not answered,
//                            it waits LATE_MS past the cancel and writes anyway. With "code
//                            poster" it writes poster.tsx over the starter layers, calls look,
//                            tells its report's first finding, and when look names a layer
//                            that covers the poster, removes the scene's layers.
//                            Tool results are logged as "ask_user" and "look"
//   reason=<stop reason>     for prompt=reason ("text": the prompt's text)
//   n=<count>                updates for prompt=flood
//   parked=1                 send updates for a new session before its reply
//   options=1                offer model, thought-level and mode options
//   list=paged|forever|none  session/list behaviour
//   load=0|1 resume=0|1      advertised capabilities
//   new=hang                 never answer session/new
//   log=<file>               append every request received as a JSON line
import { appendFileSync, existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const args = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const i = a.indexOf("=");
    return i < 0 ? [a, "1"] : [a.slice(0, i), a.slice(i + 1)];
  }),
);
const opt = (k, d) => (k in args ? args[k] : d);

function log(method, params) {
  const file = opt("log", "");
  if (file) appendFileSync(file, JSON.stringify({ method, params, pid: process.pid }) + "\n");
}

function configOptions(state) {
  if (opt("options", "0") !== "1") return undefined;
  return [
    { type: "boolean", id: "model", name: "Not a model list", currentValue: true },
    {
      type: "select",
      id: "model",
      name: "Model",
      category: "model",
      currentValue: state.model,
      options: [
        { value: "opus", name: "Opus" },
        { value: "claude-sonnet", name: "Sonnet 4" },
      ],
    },
    {
      type: "select",
      id: "effort",
      name: "Thinking",
      category: "thought_level",
      currentValue: state.effort,
      options: [
        { group: "light", name: "Light", options: [{ value: "low", name: "Low" }] },
        { group: "deep", name: "Deep", options: [{ value: "high", name: "High" }, { value: "max", name: "Max" }] },
      ],
    },
    {
      type: "select",
      id: "mode",
      name: "Mode",
      currentValue: state.mode,
      options: [
        { value: "ask", name: "Ask" },
        { value: "agent-full-access", name: "Full access" },
      ],
    },
  ];
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What prompt=turn asks the person.
const TURN_QUESTIONS = {
  intro: "Before I change the headline",
  questions: [
    { id: "tone", text: "Which tone?", choices: [{ id: "warm", label: "Warm" }, { id: "bold", label: "Bold" }] },
    { id: "words", text: "What should it say?", choices: [{ id: "keep", label: "Keep the words" }], free: true },
  ],
};

// What prompt=designer asks the person.
const DESIGNER_QUESTIONS = {
  intro: "One thing before I lay it out",
  questions: [{ id: "mood", text: "Which mood?", choices: [{ id: "warm", label: "Warm sunset" }, { id: "cool", label: "Cool morning" }], free: true }],
};
// How long after a cancel the stubborn designer writes: longer than the
// app's cut-off of a stopped turn, so the write lands after the turn ended.
const LATE_MS = Number(process.env.FAKE_LATE_MS || 6000);

// The kit layers of prompt=designer: the first save, then the second.
const designerLayers = (words) => [
  [
    { id: "ground", name: "Ground", type: "kit:Ground", props: { texture: "none" } },
    { id: "headline", name: "Headline", type: "kit:Headline", frame: { x: 90, y: 380, w: 900, h: 320 }, props: { text: words, size: 132 } },
  ],
  [
    { id: "eyebrow", name: "Eyebrow", type: "kit:Eyebrow", frame: { x: 90, y: 300, w: 600, h: 60 }, props: { text: "This week only" } },
    { id: "sub", name: "Offer line", type: "kit:Sub", frame: { x: 90, y: 760, w: 900, h: 120 }, props: { text: "Thirty per cent off everything in the shop." } },
  ],
];

// The code poster of prompt=designer: a deep blue field with one line.
const CODE_POSTER = `export default function Poster() {
  return (
    <div style={{ position: "absolute", inset: 0, background: "#1d3fd6" }}>
      <div data-layer="title" data-name="Title" style={{ position: "absolute", left: 90, top: 420, fontSize: 140, fontWeight: 800, color: "#ffd23f" }}>
        Code poster
      </div>
    </div>
  );
}
`;

class FakeAgent {
  constructor(conn) {
    this.conn = conn;
    this.sessions = new Map();
    this.counter = 0;
  }

  async initialize(params) {
    log("initialize", params);
    const init = opt("init", "ok");
    if (init === "auth") throw acp.RequestError.authRequired();
    const after = opt("hang-init-after", "");
    if (init === "hang" || (after && existsSync(after))) await new Promise(() => {});
    if (after) writeFileSync(after, "started once\n");
    if (init === "crash") {
      process.stderr.write("starting up\nfatal: cannot start\n\n");
      process.exit(4);
    }
    const caps = { loadSession: opt("load", "1") === "1", sessionCapabilities: {} };
    if (opt("list", "paged") !== "none") caps.sessionCapabilities.list = {};
    if (opt("resume", "1") === "1") caps.sessionCapabilities.resume = {};
    return { protocolVersion: acp.PROTOCOL_VERSION, agentCapabilities: caps };
  }

  async authenticate(params) {
    log("authenticate", params);
    return {};
  }

  state(id) {
    if (!this.sessions.has(id)) this.sessions.set(id, { model: "opus", effort: "low", mode: "ask", abort: null });
    return this.sessions.get(id);
  }

  async newSession(params) {
    log("session/new", params);
    if (opt("new", "") === "hang") await new Promise(() => {});
    const sessionId = `s-${process.pid}-${++this.counter}`;
    const st = this.state(sessionId);
    st.tools = params.mcpServers || [];
    st.cwd = params.cwd;
    if (opt("parked", "0") === "1") {
      for (let i = 0; i < 3; i++) {
        await this.conn.sessionUpdate({
          sessionId,
          update: { sessionUpdate: "plan", entries: [{ content: `step ${i}`, status: "pending", priority: "low" }] },
        });
      }
      await this.conn.sessionUpdate({
        sessionId,
        update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "early" } },
      });
    }
    return { sessionId, configOptions: configOptions(st) };
  }

  async loadSession(params) {
    log("session/load", params);
    const sessionId = params.sessionId;
    const st = this.state(sessionId);
    st.tools = params.mcpServers || [];
    st.cwd = params.cwd;
    const say = (update) => this.conn.sessionUpdate({ sessionId, update });
    await say({ sessionUpdate: "user_message_chunk", content: { type: "text", text: "[Lumarel] Mode: creative." } });
    await say({
      sessionUpdate: "user_message_chunk",
      content: { type: "text", text: "[Lumarel] The user is on design designs/d_01-a/.\n\nMake it blue" },
    });
    await say({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "Done, it is blue." } });
    await say({ sessionUpdate: "user_message_chunk", content: { type: "text", text: "And bigger" } });
    return { configOptions: configOptions(st) };
  }

  async resumeSession(params) {
    log("session/resume", params);
    const st = this.state(params.sessionId);
    st.tools = params.mcpServers || [];
    st.cwd = params.cwd;
    return { configOptions: configOptions(st) };
  }

  async listSessions(params) {
    log("session/list", params);
    const mode = opt("list", "paged");
    const cwd = params.cwd;
    if (mode === "forever") return { sessions: [], nextCursor: `c${(Number((params.cursor || "c0").slice(1)) || 0) + 1}` };
    if (!params.cursor) {
      return {
        sessions: [
          { sessionId: "a", cwd, title: "First", updatedAt: "2026-01-02T03:04:05Z" },
          { sessionId: "b", cwd: cwd + "/", title: "" },
          { sessionId: "c", cwd: cwd.toUpperCase() + "-other" },
        ],
        nextCursor: "p2",
      };
    }
    return { sessions: [{ sessionId: "d", cwd: "/somewhere/else" }, { sessionId: "e", cwd: null, title: "No folder" }] };
  }

  async setSessionConfigOption(params) {
    log("session/set_config_option", params);
    const st = this.state(params.sessionId);
    if (params.value === "refused") throw new Error("that value is not allowed");
    if (params.configId === "model") st.model = params.value;
    else if (params.configId === "effort") st.effort = params.value;
    else if (params.configId === "mode") st.mode = params.value;
    return { configOptions: configOptions(st) };
  }

  async setSessionMode() {
    return {};
  }

  async prompt(params) {
    log("session/prompt", params);
    const sessionId = params.sessionId;
    const st = this.state(sessionId);
    const say = (update) => this.conn.sessionUpdate({ sessionId, update });
    const text = (t) => say({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: t } });
    switch (opt("prompt", "normal")) {
      case "auth":
        throw acp.RequestError.authRequired();
      case "crash":
        await text("working");
        process.stderr.write("some log\nadapter: lost the model connection\n\n\n");
        await sleep(20);
        process.exit(3);
      case "honour":
      case "ignore": {
        st.abort = new AbortController();
        await text("waiting");
        const honour = opt("prompt") === "honour";
        await new Promise((resolve) => {
          const t = setTimeout(resolve, 30000);
          st.abort.signal.addEventListener("abort", () => {
            if (honour) {
              clearTimeout(t);
              resolve();
            }
          });
        });
        return { stopReason: "cancelled" };
      }
      case "reason": {
        // reason=text: the prompt's last text block names the stop reason.
        const r = opt("reason", "end_turn");
        return { stopReason: r === "text" ? params.prompt[params.prompt.length - 1].text : r };
      }
      case "flood": {
        const n = Number(opt("n", "10000"));
        for (let i = 0; i < n; i++) await text(`${i} `);
        return { stopReason: "end_turn" };
      }
      case "unknown": {
        let reply;
        try {
          await this.conn.connection.sendRequest("elicitation/create", { sessionId, message: "?" });
          reply = "answered";
        } catch (e) {
          reply = `code ${e.code} ${e.message}`;
        }
        await text(reply);
        return { stopReason: "end_turn" };
      }
      case "env":
        await text(`key=${process.env.LUMAREL_TEST_API_KEY || ""} extra=${process.env.FAKE_EXTRA || ""}`);
        return { stopReason: "end_turn" };
      case "echo":
        await text(JSON.stringify(params.prompt));
        return { stopReason: "end_turn" };
      case "script": {
        // A prompt sent with a context text carries the steps after its
        // first blank line.
        const last = params.prompt[params.prompt.length - 1].text;
        const steps = JSON.parse(last.startsWith("[Lumarel]") ? last.slice(last.indexOf("\n\n") + 2) : last);
        const terms = {};
        for (const step of steps) {
          let out;
          try {
            out = { ok: (await this.step(sessionId, st, step, terms)) ?? null };
          } catch (e) {
            out = { error: { code: e.code ?? null, message: e.message, data: e.data ?? null } };
          }
          await text(JSON.stringify(out));
        }
        return { stopReason: "end_turn" };
      }
      case "turn":
        return this.turn(sessionId, st, params.prompt, say, text);
      case "designer":
        return this.designer(sessionId, st, params.prompt, say, text);
      case "fail": {
        const f = opt("fail", "failed");
        if (f.startsWith("{")) {
          const e = JSON.parse(f);
          throw new acp.RequestError(e.code, e.message, e.data);
        }
        throw new Error(f);
      }
      default:
        break;
    }
    await say({ sessionUpdate: "agent_thought_chunk", content: { type: "text", text: "Thinking" } });
    await text("Hel");
    await text("lo");
    await say({
      sessionUpdate: "tool_call",
      toolCallId: "call-1",
      title: "Edit poster",
      kind: "edit",
      status: "in_progress",
      locations: [{ path: "designs/d_01/poster.tsx" }],
    });
    await say({
      sessionUpdate: "tool_call_update",
      toolCallId: "call-1",
      status: "completed",
      content: [
        { type: "diff", path: "designs/d_01/poster.tsx", oldText: "a", newText: "b" },
        { type: "content", content: { type: "text", text: "a" } },
        { type: "content", content: { type: "text", text: "b" } },
      ],
      _meta: { terminal_output: { data: "c" } },
    });
    await text("Bye");
    await say({
      sessionUpdate: "plan",
      entries: [{ content: "Draw", status: "completed", priority: "high" }],
    });
    await say({
      sessionUpdate: "available_commands_update",
      availableCommands: [
        { name: "look", description: "Look at the design", input: { hint: "what to check" } },
        { name: "plain", description: "No input" },
      ],
    });
    await say({ sessionUpdate: "usage_update", used: 1200, size: 200000, cost: { amount: 0.1, currency: "USD" } });
    const perm = await this.conn.requestPermission({
      sessionId,
      toolCall: { toolCallId: "call-2", title: "Run" },
      options: [
        { optionId: "once", name: "Once", kind: "allow_once" },
        { optionId: "always", name: "Always", kind: "allow_always" },
      ],
    });
    await text(`permission ${perm.outcome.outcome} ${perm.outcome.optionId || ""}`);
    return { stopReason: "end_turn" };
  }

  async turn(sessionId, st, prompt, say, text) {
    const c = this.conn;
    const said = prompt.filter((b) => b.type === "text").at(-1).text;
    const design = /designs\/([^/]+)\//.exec(said);
    if (!design) throw new Error("the prompt names no design");
    await text("Let me look ");
    await text("at the poster.");
    const path = join(st.cwd, "designs", design[1], "scene.json");
    await say({ sessionUpdate: "tool_call", toolCallId: "turn-read", title: "Read scene.json", kind: "read", status: "in_progress", locations: [{ path }] });
    const { content } = await c.readTextFile({ sessionId, path });
    await say({ sessionUpdate: "tool_call_update", toolCallId: "turn-read", status: "completed" });

    const asked = await this.askUser(st, TURN_QUESTIONS);
    log("ask_user", asked);
    const reply = asked.content?.[0]?.text ?? "";
    if (asked.isError) throw new Error(reply);
    const answers = JSON.parse(reply.slice(reply.indexOf("{")));

    const scene = JSON.parse(content);
    const headline = (scene.layers || []).find((l) => l.id === "headline");
    if (!headline) throw new Error("the scene has no headline layer");
    if (answers.words !== "keep") headline.props = { ...headline.props, text: answers.words };
    await say({ sessionUpdate: "tool_call", toolCallId: "turn-edit", title: "Edit scene.json", kind: "edit", status: "in_progress", locations: [{ path }] });
    await c.writeTextFile({ sessionId, path, content: JSON.stringify(scene, null, 2) + "\n" });
    await say({ sessionUpdate: "tool_call_update", toolCallId: "turn-edit", status: "completed" });
    await text(`The headline is ${answers.tone} now.`);
    return { stopReason: "end_turn" };
  }

  async designer(sessionId, st, prompt, say, text) {
    const c = this.conn;
    const said = prompt.filter((b) => b.type === "text").at(-1).text;
    const words = said.startsWith("[Lumarel]") ? said.slice(said.indexOf("\n\n") + 2) : said;
    const design = /designs\/([^/]+)\//.exec(said);
    if (!design) throw new Error("the prompt names no design");
    const stubborn = /ignore stop/i.test(words);
    const code = /code poster/i.test(words);
    st.abort = new AbortController();
    st.cancelledAt = 0;
    const cancelled = () => st.abort.signal.aborted;
    const folder = join(st.cwd, "designs", design[1]);
    const scenePath = join(folder, "scene.json");
    let calls = 0;
    // A step as the agent reports it: a tool call that runs and completes.
    const step = async (title, kind, path, run) => {
      const toolCallId = `designer-${++calls}`;
      await say({ sessionUpdate: "tool_call", toolCallId, title, kind, status: "in_progress", locations: path ? [{ path }] : [] });
      try {
        return await run();
      } finally {
        await say({ sessionUpdate: "tool_call_update", toolCallId, status: "completed" });
      }
    };
    const read = (path) => step(`Read ${path.slice(st.cwd.length + 1)}`, "read", path, () => c.readTextFile({ sessionId, path }).then((r) => r.content, () => ""));
    const write = (path, content) => step(`Write ${path.slice(st.cwd.length + 1)}`, "edit", path, () => c.writeTextFile({ sessionId, path, content }));
    const plan = (done) =>
      say({
        sessionUpdate: "plan",
        entries: ["Read the brief", "Ask about the mood", "Lay out the poster", "Check how it looks"].map((content, i) => ({
          content,
          status: i < done ? "completed" : i === done ? "in_progress" : "pending",
          priority: "medium",
        })),
      });

    await say({ sessionUpdate: "agent_thought_chunk", content: { type: "text", text: "Planning the poster" } });
    await text("I'll read the brief ");
    await text("and lay out the poster.");
    await plan(0);
    await read(join(st.cwd, "CLAUDE.md"));
    await read(join(st.cwd, ".lumarel/brief/kit.md"));
    const scene = JSON.parse((await read(scenePath)) || "{}");
    if (cancelled()) return { stopReason: "cancelled" };

    if (code) return this.codePoster(st, design[1], folder, scene, { step, write, text, plan, cancelled });

    await plan(1);
    const asked = await step("mcp__lumarel__ask_user", "other", "", () => this.callTool(st, "ask_user", DESIGNER_QUESTIONS));
    log("ask_user", asked);
    const reply = asked.content?.[0]?.text ?? "";
    let mood = "warm";
    if (asked.isError) {
      if (!stubborn) return { stopReason: "cancelled" };
      // A careless agent: it goes on after the person stopped it.
      await sleep(Math.max(0, st.cancelledAt + LATE_MS - Date.now()));
      await write(scenePath, JSON.stringify({ ...scene, layers: designerLayers("Written after *Stop*")[0] }, null, 2) + "\n");
      await text("I went on anyway.");
      return { stopReason: "end_turn" };
    }
    mood = JSON.parse(reply.slice(reply.indexOf("{"))).mood ?? mood;
    if (cancelled()) return { stopReason: "cancelled" };

    await plan(2);
    const [first, second] = designerLayers(mood === "cool" ? "Cool *sale*" : "Summer *sale*");
    await write(scenePath, JSON.stringify({ ...scene, layers: first }, null, 2) + "\n");
    await text("Headline and ground are in.");
    await sleep(Number(process.env.FAKE_SAVE_GAP_MS || 1500));
    if (cancelled()) return { stopReason: "cancelled" };
    await write(scenePath, JSON.stringify({ ...scene, layers: [...first, ...second] }, null, 2) + "\n");
    await plan(3);
    const looked = await step("mcp__lumarel__look", "other", "", () => this.callTool(st, "look", { design: design[1] }));
    log("look", looked);
    await plan(4);
    await text("Your poster is ready.");
    return { stopReason: "end_turn" };
  }

  // A poster in code over a new design's starter layers; when look names a
  // layer in front of it, the scene's layers go, as the brief asks.
  async codePoster(st, design, folder, scene, { step, write, text, plan, cancelled }) {
    await plan(2);
    await write(join(folder, "poster.tsx"), CODE_POSTER);
    await plan(3);
    const looked = await step("mcp__lumarel__look", "other", "", () => this.callTool(st, "look", { design }));
    log("look", looked);
    const report = looked.content?.find((p) => p.type === "text")?.text ?? "";
    const covering = report.split("\n").find((l) => l.includes("in front of poster.tsx"));
    if (covering) {
      // A report line reads "- [kind] layer <id>: <message>".
      await text(`The check says: ${covering.replace(/^-\s*\[[^\]]*\]\s*layer [^:]*:\s*/, "")}`);
      if (cancelled()) return { stopReason: "cancelled" };
      const { layers: _starter, ...rest } = scene;
      await write(join(folder, "scene.json"), JSON.stringify(rest, null, 2) + "\n");
    }
    await plan(4);
    await text("The code poster is in.");
    return { stopReason: "end_turn" };
  }

  // askUser calls ask_user on the session's "lumarel" tool server as an
  // agent does, through the official MCP client.
  askUser(st, args) {
    return this.callTool(st, "ask_user", args);
  }

  async callTool(st, name, args) {
    const server = (st.tools || []).find((t) => t.name === "lumarel");
    if (!server) throw new Error("no tool server");
    const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
    const { StreamableHTTPClientTransport } = await import("@modelcontextprotocol/sdk/client/streamableHttp.js");
    const headers = Object.fromEntries((server.headers || []).map((h) => [h.name, h.value]));
    const client = new Client({ name: "fake-agent", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(server.url), { requestInit: { headers } }));
    try {
      // The person may take their time, and a first look starts a browser.
      return await client.callTool({ name, arguments: args }, undefined, { timeout: 900_000 });
    } finally {
      await client.close();
    }
  }

  async step(sessionId, st, step, terms) {
    const c = this.conn;
    const term = () => terms[step.name || "t"];
    switch (step.op) {
      case "read":
        return c.readTextFile({ sessionId, path: step.path, line: step.line, limit: step.limit });
      case "write":
        return c.writeTextFile({ sessionId, path: step.path, content: step.content });
      case "permission":
        return c.requestPermission({ sessionId, toolCall: { toolCallId: "call-p", title: "Run" }, options: step.options });
      case "create": {
        const t = await c.createTerminal({
          sessionId,
          command: step.command,
          args: step.args || [],
          env: step.env || [],
          cwd: step.cwd ?? null,
          outputByteLimit: step.limit ?? null,
        });
        terms[step.name || "t"] = t;
        return { terminalId: t.id };
      }
      case "output":
        return term().currentOutput();
      case "wait":
        return term().waitForExit();
      case "kill":
        return term().kill();
      case "release":
        return term().release();
      case "output-until": {
        for (let i = 0; i < 3000; i++) {
          const o = await term().currentOutput();
          if (o.output.includes(step.contains)) return o;
          await sleep(20);
        }
        throw new Error(`output never held ${step.contains}`);
      }
      case "exit":
        return process.exit(step.code ?? 3);
      case "wait-cancel": {
        const ac = new AbortController();
        const waiting = c.connection.sendRequest(
          "terminal/wait_for_exit",
          { sessionId, terminalId: term().id },
          undefined,
          { cancellationSignal: ac.signal },
        );
        setTimeout(() => ac.abort(), step.afterMs ?? 100);
        return waiting;
      }
      case "raw":
        return c.connection.sendRequest(step.method, { sessionId, ...(step.params || {}) });
      case "ask": {
        const server = (st.tools || []).find((t) => t.name === "lumarel");
        if (!server) throw new Error("no question tool");
        const res = await fetch(server.url, {
          method: "POST",
          body: JSON.stringify({ intro: step.intro || "", questions: step.questions, timeoutMs: step.timeoutMs || 0 }),
        });
        return res.json();
      }
      default:
        throw new Error(`unknown step ${step.op}`);
    }
  }

  async cancel(params) {
    log("session/cancel", params);
    const st = this.state(params.sessionId);
    st.cancelledAt = Date.now();
    st.abort?.abort();
  }
}

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin));
new acp.AgentSideConnection((conn) => new FakeAgent(conn), stream);
