import { act, render, screen } from "@testing-library/react";
import { Tooltip } from "radix-ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetBridgeForTests } from "../../src/bridge/bridge";
import type { AgentEvent, AgentStatus, Design } from "../../src/bridge/types";
import { leaveProject } from "../../src/design/designs";
import { startSession } from "../../src/design/session";
import { onAgentEvent, onDesignChanged, onDesignsChanged } from "../../src/design/events";
import { resetPage, useDesign } from "../../src/design/store";
import { answer, flushEvents, promptRecord, refusal, REFUSE_BRAND, REFUSE_SEND, REFUSE_STARTING, REFUSE_UNCONNECTED, send, sendTarget } from "../../src/design/thread/actions";
import { reviewText, SETTLE_MS, UNDO_ECHO_MS, undoTurn } from "../../src/design/turn";
import { options, typedWord } from "../../src/design/thread/Composer";
import { formatText, imageSource } from "../../src/design/thread/format";
import { Index, merge, rows, type Item, type Talk } from "../../src/design/thread/merge";
import { answersOf, QuestionForm } from "../../src/design/thread/Question";
import { ReviewBar } from "../../src/design/thread/ReviewBar";
import { Conversation } from "../../src/design/thread/Thread";
import { age, doneText, modelName, plainPlan, plainStep, ring, statusDot, workingLine } from "../../src/design/thread/words";
import { fakeBound } from "./stub";

describe("plain words", () => {
  it.each([
    ["Pick a bold headline", true],
    ["Edit poster.tsx", false],
    ["Check the logo.SVG size", false],
    ["Read the brief", false],
    ["Write a MCP call", false],
    ["Tune the component", false],
    ["Set colours to {brand}", false],
    ["Price $5", false],
    ["Split a/b", false],
    ["Use `bold`", false],
    ["Keep the layered look", true], // "layered" is not the word "layer"
    ["Reading the room", true],
    ["Wrap <b>", false],
  ])("plainPlan(%j) is %s", (text, plain) => {
    expect(plainPlan(text)).toBe(plain);
  });

  it.each([
    [{ title: "mcp look", tool: "other" }, "Checking how it looks"],
    [{ title: "Looking good", tool: "read" }, "Looking at your project"], // "look" only as a word
    [{ title: "mcp__lumarel__look", tool: "other" }, "Checking how it looks"], // the server__tool form
    [{ title: "look_at hero", tool: "other" }, "Checking how it looks"],
    [{ title: "mcp__lumarel__lookup", tool: "read" }, "Looking at your project"],
    [{ title: "outlook", tool: "read" }, "Looking at your project"],
    [{ title: "RENDER_CHECK", tool: "other" }, "Checking how it looks"],
    [{ title: "mcp__lumarel__ask_user", tool: "other" }, "Asking you"],
    [{ title: "cutout hero", tool: "edit" }, "Cutting out the photo"],
    [{ title: "save_photo", tool: "fetch" }, "Finding photos"],
    [{ title: "WebFetch", tool: "fetch" }, "Looking for ideas"],
    [{ title: "Save Brand kit", tool: "edit" }, "Working on the brand"],
    [{ title: "Write assets/hero.png", tool: "edit" }, "Working with your images"],
    [{ title: "Image sizes", tool: "read" }, "Working with your images"],
    [{ title: "Read poster.tsx", tool: "read" }, "Looking at your project"],
    [{ title: "grep", tool: "search" }, "Looking at your project"],
    [{ title: "Edit poster.tsx", tool: "edit" }, "Designing"],
    [{ title: "npm run", tool: "execute" }, "Designing"],
    [{ title: "rm", tool: "delete" }, "Tidying up"],
    [{ title: "mv", tool: "move" }, "Arranging"],
    [{ title: "", tool: "think" }, "Thinking it through"],
    [{ title: "curl", tool: "fetch" }, "Looking for ideas"],
    [{ title: "x", tool: "other" }, "Working on it"],
    [{ title: "x" }, "Working on it"],
    [{ title: "x", tool: "weird" }, "Working on it"],
  ])("plainStep(%j) is %j", (item, words) => {
    expect(plainStep(item)).toBe(words);
  });

  const tool = (id: string, status: string, tool = "edit"): AgentEvent => ({ kind: "tool", id, title: "Edit poster.tsx", tool, status });
  it.each([
    ["a plain entry in progress", [{ content: "Pick the colours", status: "in_progress" as const }], [tool("a", "running")], "Pick the colours"],
    ["a code entry falls back to the running step", [{ content: "Edit poster.tsx", status: "in_progress" as const }], [tool("a", "done", "read"), tool("b", "running")], "Designing"],
    ["only steps since the last user message count", [], [tool("a", "running", "read"), { kind: "user", id: "u" } as AgentEvent, tool("b", "done"), tool("c", "pending", "move")], "Arranging"],
    ["a server__tool look call", [], [{ kind: "user", id: "u" } as AgentEvent, { ...tool("l", "running", "other"), title: "mcp__lumarel__look" }], "Checking how it looks"],
    ["nothing running", [{ content: "Done thing", status: "completed" as const }], [tool("a", "done")], "Working on it"],
  ])("workingLine: %s", (_, plan, thread, line) => {
    expect(workingLine(plan, thread)).toBe(line);
  });

  it.each([
    [undefined, "Done"],
    ["", "Done"],
    ["DONE.", "Done"],
    [" done ", "Done"],
    ["Done: three posters", "Done: three posters"],
  ])("doneText(%j) is %j", (summary, text) => {
    expect(doneText(summary)).toBe(text);
  });

  it.each([
    ["Done.", "✓Done"],
    ["Stopped.", "Stopped."],
    ["Stopped: the reply hit its length limit.", "Stopped: the reply hit its length limit."],
    ["The agent declined this request.", "The agent declined this request."],
    ["Undid the changes to Summer sale", "✓Undid the changes to Summer sale"],
  ])("the thread draws the turn's end %j as %j", (summary, drawn) => {
    resetPage("p1");
    useDesign.setState({ thread: [{ kind: "done", id: "d", summary }] });
    const { container, unmount } = render(
      <Tooltip.Provider>
        <Conversation />
      </Tooltip.Provider>,
    );
    expect(container.querySelector(".item.done")?.textContent).toBe(drawn);
    unmount();
  });

  it.each([
    [{ used: 12_345, size: 200_000 }, "Context: 12k of 200k tokens", 6, "normal"],
    [{ used: 999, size: 1000 }, "Context: 999 of 1k tokens", 100, "red"],
    [{ used: 151_000, size: 200_000 }, "Context: 151k of 200k tokens", 76, "amber"],
    [{ used: 150_000, size: 200_000 }, "Context: 150k of 200k tokens", 75, "normal"],
    [{ used: 181_000, size: 200_000 }, "Context: 181k of 200k tokens", 91, "red"],
    [{ used: 1_500, size: 0 }, "Context: 2k of 0 tokens", 0, "normal"],
  ])("ring(%j)", (usage, label, percent, tone) => {
    expect(ring(usage)).toEqual({ label, percent, tone });
  });

  const now = Date.parse("2026-03-03T12:00:00Z");
  it.each([
    ["2026-03-03T12:00:00Z", "1m"],
    ["2026-03-03T11:59:30Z", "1m"],
    ["2026-03-03T11:01:00Z", "59m"],
    ["2026-03-03T11:00:00Z", "1h"],
    ["2026-03-02T12:00:01Z", "23h"],
    ["2026-03-02T12:00:00Z", "1d"],
    ["2026-02-01T12:00:00+01:00", "30d"],
  ])("age(%j) is %j", (at, text) => {
    expect(age(at, now)).toBe(text);
  });

  it.each([
    ["ready", false, "green", "Ready"],
    ["ready", true, "blue", "Working"],
    ["starting", false, "yellow", "starting"],
    ["checking", false, "yellow", "checking"],
    ["auth_required", false, "grey", "auth required"],
    ["crashed", false, "red", "crashed"],
    ["error", false, "red", "error"],
  ])("statusDot(%j, running %s)", (state, running, tone, label) => {
    expect(statusDot(state, running)).toEqual({ tone, label });
  });

  it("names models without their bracketed part", () => {
    expect(modelName("Opus 4.5 (1M context)")).toBe("Opus 4.5");
    expect(modelName("Sonnet [beta] fast")).toBe("Sonnet fast");
  });
});

describe("the text formatter", () => {
  it.each([
    ["paragraphs at blank lines", "One\ntwo\n\nThree", [{ kind: "p", lines: [[{ text: "One", bold: false }], [{ text: "two", bold: false }]] }, { kind: "p", lines: [[{ text: "Three", bold: false }]] }]],
    ["a bullet list", "- a\n* b\n• c", [{ kind: "ul", items: [[{ text: "a", bold: false }], [{ text: "b", bold: false }], [{ text: "c", bold: false }]] }]],
    ["a numbered list", "1. one\n2) two", [{ kind: "ol", items: [[{ text: "one", bold: false }], [{ text: "two", bold: false }]] }]],
    ["a list needs every line marked", "- a\nb", [{ kind: "p", lines: [[{ text: "- a", bold: false }], [{ text: "b", bold: false }]] }]],
    ["headings lose their marks", "## Title\n####### seven", [{ kind: "p", lines: [[{ text: "Title", bold: false }], [{ text: "####### seven", bold: false }]] }]],
    ["bold between double stars", "a **big** deal", [{ kind: "p", lines: [[{ text: "a ", bold: false }, { text: "big", bold: true }, { text: " deal", bold: false }]] }]],
    ["a bold line is not a list", "**Note** here", [{ kind: "p", lines: [[{ text: "Note", bold: true }, { text: " here", bold: false }]] }]],
    ["back-quotes and single stars go", "use `bold` and *this*, 5 * 3", [{ kind: "p", lines: [[{ text: "use bold and this, 5 * 3", bold: false }]] }]],
    ["an unpaired double star stays", "a **b", [{ kind: "p", lines: [[{ text: "a **b", bold: false }]] }]],
    ["markup stays text", "<img src=x onerror=alert(1)>", [{ kind: "p", lines: [[{ text: "<img src=x onerror=alert(1)>", bold: false }]] }]],
  ])("%s", (_, text, blocks) => {
    expect(formatText(text)).toEqual(blocks);
  });
});

describe("picture addresses", () => {
  const files = (p: string) => `/files/p1/${p}`;
  it.each([
    ["data:image/png;base64,AAA", "data:image/png;base64,AAA"],
    ["blob:http://x/1", "blob:http://x/1"],
    ["/files/p1/a.png", "/files/p1/a.png"],
    ["http://127.0.0.1:4100/t/k/render.png", "http://127.0.0.1:4100/t/k/render.png"],
    ["brand/refs/a.png", "/files/p1/brand/refs/a.png"],
    ["http://127.0.0.1:4101/x.png", ""],
    ["https://evil.example/x.png", ""],
    ["javascript:alert(1)", ""],
    ["data:text/html,<b>", ""],
    ["//evil.example/x.png", ""],
    ["/etc/passwd", ""],
    ["../secret.png", ""],
    ["assets/../../x.png", ""],
    [undefined, ""],
  ])("%j -> %j", (src, out) => {
    expect(imageSource(src, ["http://127.0.0.1:4100"], files)).toBe(out);
  });
});

describe("merging events", () => {
  const talk = (thread: Item[] = []): Talk => ({ thread, plan: [], commands: [], usage: null });

  it("grows one item per text id and keeps plan, commands and usage out of the thread", () => {
    const index = new Index();
    let t = talk();
    const events: AgentEvent[] = [
      { kind: "user", id: "u1", text: "Hi" },
      { kind: "text", id: "t1", text: "Hel" },
      { kind: "plan", id: "plan-s", entries: [{ content: "A", status: "pending" }] },
      { kind: "text", id: "t1", text: "lo" },
      { kind: "usage", id: "usage-s", contextUsed: 5, contextSize: 10 },
      { kind: "commands", id: "commands-s", commands: [{ name: "x" }] },
      { kind: "thought", id: "th1", text: "hm" },
      { kind: "thought", id: "th1", text: "m" },
    ];
    t = { ...t, ...merge(t, events.slice(0, 3), index) };
    t = { ...t, ...merge(t, events.slice(3), index) };
    expect(t.thread.map((i) => [i.id, i.text])).toEqual([
      ["u1", "Hi"],
      ["t1", "Hello"],
      ["th1", "hmm"],
    ]);
    expect(t.plan).toEqual([{ content: "A", status: "pending" }]);
    expect(t.usage).toEqual({ used: 5, size: 10 });
    expect(t.commands).toEqual([{ name: "x" }]);
  });

  it("replaces the fields other kinds carry and keeps the rest", () => {
    const index = new Index();
    let t = talk();
    t = { ...t, ...merge(t, [{ kind: "tool", id: "c1", title: "Edit", status: "running", tool: "edit" }], index) };
    const before = t.thread[0];
    t = { ...t, ...merge(t, [{ kind: "tool", id: "c1", status: "done" }], index) };
    expect(t.thread).toEqual([{ kind: "tool", id: "c1", title: "Edit", status: "done", tool: "edit" }]);
    expect(before.status).toBe("running"); // items are replaced, never changed in place
  });

  it("finds items again in a thread replaced from elsewhere", () => {
    const index = new Index();
    let t = talk();
    t = { ...t, ...merge(t, [{ kind: "text", id: "a", text: "1" }], index) };
    t = talk([{ kind: "error", id: "x", message: "m" }, ...t.thread]);
    t = { ...t, ...merge(t, [{ kind: "text", id: "a", text: "2" }], index) };
    expect(t.thread.map((i) => [i.id, i.text ?? i.message])).toEqual([
      ["x", "m"],
      ["a", "12"],
    ]);
  });

  const it_ = (kind: AgentEvent["kind"], id: string): Item => ({ kind, id });
  it.each([
    ["permissions are never shown", [it_("user", "u"), it_("permission", "p"), it_("text", "t")], true, ["u", "t"]],
    ["a run of steps shows its latest while running", [it_("user", "u"), it_("tool", "a"), it_("thought", "b"), it_("tool", "c")], true, ["u", "c"]],
    ["finished steps disappear", [it_("user", "u"), it_("tool", "a"), it_("text", "t"), it_("tool", "c")], true, ["u", "t", "c"]],
    ["a run before other items never shows", [it_("tool", "a"), it_("text", "t")], true, ["t"]],
    ["no steps after the turn", [it_("user", "u"), it_("tool", "a")], false, ["u"]],
  ])("rows: %s", (_, thread, running, ids) => {
    expect(rows(thread, running).map((i) => i.id)).toEqual(ids);
  });
});

describe("the composer's words", () => {
  it.each([
    ["/ca", 3, { sigil: "/", word: "ca", start: 0 }],
    ["make @ac", 8, { sigil: "@", word: "ac", start: 5 }],
    ["make @ac more", 8, { sigil: "@", word: "ac", start: 5 }],
    ["mail a@b", 8, null],
    ["/ca done", 8, null],
  ])("typedWord(%j, %d)", (text, caret, found) => {
    expect(typedWord(text, caret)).toEqual(found);
  });

  it("lists actions by id or label and brands by code or name", () => {
    expect(options("/", "CATCH", []).map((o) => o.id)).toEqual(["catch-brand"]);
    expect(options("/", "brand", []).map((o) => o.label)).toEqual(["Catch my brand"]);
    expect(options("/", "zz", [])).toEqual([]);
    const kits = [
      { code: "acme", name: "Acme Co", colors: [], refs: 3, updated: "" },
      { code: "vor", name: "Vorlin", colors: [], refs: 3, updated: "" },
    ];
    expect(options("@", "lin", kits)).toEqual([{ kind: "brand", id: "vor", label: "@vor", hint: "Vorlin" }]);
  });

  it("answers questions with choice ids or own words, and the line with labels", () => {
    const qs = [
      { id: "q1", text: "Tone?", choices: [{ id: "c1", label: "Bold" }], free: true },
      { id: "q2", text: "Size?", choices: [{ id: "c2", label: "Big" }] },
    ];
    expect(answersOf(qs, { q1: { choice: "c1" } })).toBeNull();
    expect(answersOf(qs, { q1: { choice: "c1" }, q2: { choice: "c2" } })).toEqual({ answers: { q1: "c1", q2: "c2" }, line: "Bold, Big" });
    expect(answersOf(qs, { q1: { text: " calm " }, q2: { choice: "c2" } })).toEqual({ answers: { q1: "calm", q2: "c2" }, line: "calm, Big" });
    expect(answersOf(qs, { q1: { text: "  " }, q2: { choice: "c2" } })).toBeNull();
  });

  it("folds a question the agent stopped waiting for, and keeps an answered one as it was", () => {
    const q: Item = { kind: "question", id: "q-1", intro: "One thing", questions: [{ id: "q1", text: "Colour?", choices: [{ id: "c1", label: "Red" }] }] };
    const ended = { kind: "question", id: "q-1", status: "ended" } as AgentEvent;
    const shown = (it: Item) => {
      const { container, unmount } = render(<QuestionForm item={it} />);
      const out = { text: container.textContent, rows: container.querySelectorAll("[role=radio]").length };
      unmount();
      return out;
    };
    expect(shown(q).rows).toBe(1);
    const talk: Talk = { thread: [q], plan: [], commands: [], usage: null };
    const after = merge(talk, [ended], new Index()).thread![0];
    expect(shown(after)).toEqual({ text: "One thingNot answered", rows: 0 });
    expect(shown({ ...q, answered: "Red" }).text).toBe("One thing✓Red");
  });
});

describe("send rules", () => {
  const ready: AgentStatus = { state: "ready" };
  it.each([
    ["catch-brand with one picture", { action: "catch-brand", images: ["a"], status: ready }, REFUSE_BRAND],
    ["catch-brand with two pictures", { action: "catch-brand", images: ["a", "b"], status: ready }, null],
    ["running", { action: "", images: [], status: { state: "running" } as AgentStatus }, null],
    ["checking", { action: "", images: [], status: { state: "checking" } as AgentStatus }, REFUSE_STARTING],
    ["setting up", { action: "", images: [], status: { state: "setting_up" } as AgentStatus }, REFUSE_STARTING],
    ["starting", { action: "", images: [], status: { state: "starting" } as AgentStatus }, REFUSE_STARTING],
    ["crashed with a detail", { action: "", images: [], status: { state: "crashed", detail: "It stopped." } as AgentStatus }, "It stopped."],
    ["signed out without one", { action: "", images: [], status: { state: "auth_required" } as AgentStatus }, REFUSE_UNCONNECTED],
  ])("%s", (_, p, why) => {
    expect(refusal(p)).toBe(why);
  });

  it.each([
    [[], "d1", "d1"],
    [["d2", "d1"], "d1", "d1"],
    [["d2", "d3"], "d1", "d2"],
  ])("picked %j with %s on screen sends to %s", (picked, on, to) => {
    expect(sendTarget(picked, on)).toBe(to);
  });

  it("sends design ids only for two or more picked designs", () => {
    const base = { text: "t", images: [], selected: ["l1"], mode: "strict" as const, action: "", brand: "" };
    expect(promptRecord({ ...base, picked: ["d1"] })).toEqual({ text: "t", images: [], layerIds: ["l1"], mode: "strict" });
    expect(promptRecord({ ...base, picked: ["d1", "d2"], action: "catch-brand", brand: "acme" })).toEqual({
      text: "t",
      images: [],
      layerIds: ["l1"],
      mode: "strict",
      designIds: ["d1", "d2"],
      action: "catch-brand",
      brand: "acme",
    });
  });
});

// The page's actions against a fake bridge, on fake timers.
describe("the conversation on the page", () => {
  const designs = (...ids: string[]): Design[] => ids.map((id) => ({ id, name: `Poster ${id}`, width: 1080, height: 1080, frames: 1, layers: [] }));
  let bound: ReturnType<typeof fakeBound>;
  let answers: Record<string, (args: unknown[]) => unknown>;
  const calls = (op: string) => vi.mocked(bound.call).mock.calls.filter((c) => c[0] === op).map((c) => c[1]);

  beforeEach(() => {
    vi.useFakeTimers();
    answers = {};
    bound = fakeBound((op, args) => {
      const a = answers[op];
      try {
        return Promise.resolve(a ? a(args) : null);
      } catch (e) {
        return Promise.reject(e);
      }
    });
    window.__lumarelBridge = bound;
    resetPage("p1");
    useDesign.setState({ designs: designs("d1", "d2"), designId: "d1", status: { state: "ready" } });
  });
  afterEach(() => {
    flushEvents();
    vi.useRealTimers();
    delete window.__lumarelBridge;
    resetBridgeForTests();
  });

  it("merges a burst of events in one store update", () => {
    const seen = vi.fn();
    const off = useDesign.subscribe((s, prev) => s.thread !== prev.thread && seen());
    onAgentEvent({ kind: "user", id: "u", text: "go" });
    for (let i = 0; i < 1000; i++) onAgentEvent({ kind: "text", id: "t", text: "x" });
    expect(useDesign.getState().thread).toEqual([]);
    vi.advanceTimersByTime(300);
    off();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(useDesign.getState().thread[1].text).toHaveLength(1000);
  });

  it("refuses Catch my brand with one picture without calling Send, and gives the prompt back", async () => {
    useDesign.setState({ draft: "", action: "catch-brand", images: ["data:image/png;base64,A"] });
    // Later than any refusal an earlier test made: those are named by
    // their time too, and a name never goes back.
    const at = Date.UTC(2100, 0, 1);
    vi.setSystemTime(at);
    await act(send);
    expect(calls("Send")).toEqual([]);
    const s = useDesign.getState();
    expect(s.images).toEqual(["data:image/png;base64,A"]);
    expect(s.thread).toEqual([{ kind: "error", id: `send-${at}`, message: REFUSE_BRAND }]);
  });

  it("sends the prompt with its targets, and on a failure puts text and pictures back", async () => {
    useDesign.setState({ draft: "  Bolder  ", images: ["data:image/png;base64,A"], picked: ["d2", "d1"], selected: ["l1"], mode: "strict", composer: true });
    answers.Send = () => {
      throw new Error("the agent is still working; stop it first");
    };
    await act(send);
    expect(calls("Send")).toEqual([["p1", "d1", { text: "Bolder", images: ["data:image/png;base64,A"], layerIds: ["l1"], mode: "strict", designIds: ["d2", "d1"] }]]);
    const s = useDesign.getState();
    expect([s.draft, s.images, s.targets, s.composer]).toEqual(["  Bolder  ", ["data:image/png;base64,A"], [], false]);
    expect(s.thread.map((i) => i.message)).toEqual(["the agent is still working; stop it first"]);

    answers.Send = () => {
      throw new Error("");
    };
    await act(send); // in the same millisecond: still an item of its own
    expect(useDesign.getState().thread.map((i) => [i.id.startsWith("send-"), i.message])).toEqual([
      [true, "the agent is still working; stop it first"],
      [true, REFUSE_SEND],
    ]);
  });

  it("waits for design events to settle after a turn, then reads the list once", async () => {
    useDesign.setState({ targets: ["d1"] });
    answers.Designs = () => designs("d1", "d2", "d3");
    onAgentEvent({ kind: "user", id: "u" });
    onDesignChanged({ projectId: "p1", designId: "d2", own: false });
    onAgentEvent({ kind: "done", id: "turn" });
    // Late reports keep putting the decision off.
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(SETTLE_MS - 10);
      onDesignChanged({ projectId: "p1", designId: i < 2 ? "d1" : "d3", own: false });
      onDesignsChanged({ projectId: "p1" });
    }
    await act(async () => {});
    expect(useDesign.getState().reveal).toBeNull();
    const reads = calls("Designs").length;
    await act(async () => vi.advanceTimersByTime(SETTLE_MS));
    expect(calls("Designs")).toHaveLength(reads + 1);
    const r = useDesign.getState().reveal!;
    expect(r).toEqual({ changed: ["d2", "d1"], created: ["d3"], failed: [] });
    expect(reviewText(r, useDesign.getState().designs)).toBe("Updated 2 posters, added Poster d3");
    expect(useDesign.getState().turn).toBeNull();
  });

  it("shows writes that land after a stopped turn as a change of their own, with Undo", async () => {
    startSession();
    answers.Designs = () => designs("d1", "d2");
    // Before any prompt, an outside change is no turn of the agent's.
    onDesignChanged({ projectId: "p1", designId: "d1", own: false });
    await act(async () => vi.advanceTimersByTime(SETTLE_MS * 4));
    expect([useDesign.getState().turn, useDesign.getState().reveal]).toEqual([null, null]);

    onAgentEvent({ kind: "user", id: "u", text: "go" });
    onAgentEvent({ kind: "done", id: "turn", summary: "Stopped." });
    await act(async () => vi.advanceTimersByTime(SETTLE_MS * 4));
    expect(useDesign.getState().reveal).toBeNull();
    // The agent ignored Stop: its two saves are one change on the bar.
    onDesignChanged({ projectId: "p1", designId: "d2", own: false });
    vi.advanceTimersByTime(SETTLE_MS / 2);
    onDesignChanged({ projectId: "p1", designId: "d2", own: false });
    await act(async () => vi.advanceTimersByTime(SETTLE_MS * 4));
    expect(useDesign.getState().reveal).toEqual({ changed: ["d2"], created: [], failed: [] });
    // A later write joins the review still on the bar.
    onDesignChanged({ projectId: "p1", designId: "d1", own: false });
    await act(async () => vi.advanceTimersByTime(SETTLE_MS * 4));
    expect(useDesign.getState().reveal).toEqual({ changed: ["d2", "d1"], created: [], failed: [] });
    const bar = render(<ReviewBar />);
    expect(screen.getByRole("status").textContent).toContain("Updated 2 posters");
    await act(async () => screen.getByRole("button", { name: "Undo" }).click());
    bar.unmount();
    // Back to just before the late writes, not to the prompt.
    expect(calls("UndoLateWrite")).toEqual([
      ["p1", "d2"],
      ["p1", "d1"],
    ]);
    expect(calls("RestoreDesign")).toEqual([]);
    expect(useDesign.getState().reveal).toBeNull();
    // The Undo's own writes, reported back by the watcher, bring no new bar.
    onDesignChanged({ projectId: "p1", designId: "d2", own: false });
    await act(async () => vi.advanceTimersByTime(SETTLE_MS * 4));
    expect(useDesign.getState().reveal).toBeNull();
    // A write well after the Undo is the agent's again.
    vi.advanceTimersByTime(UNDO_ECHO_MS);
    onDesignChanged({ projectId: "p1", designId: "d2", own: false });
    await act(async () => vi.advanceTimersByTime(SETTLE_MS * 4));
    expect(useDesign.getState().reveal).toEqual({ changed: ["d2"], created: [], failed: [] });
  });

  it("undoes a late write that joins a turn's review still on the bar with the turn, back to the prompt", async () => {
    startSession();
    answers.Designs = () => designs("d1", "d2");
    answers.UndoLateWrite = () => {
      throw new Error("not the late point");
    };
    onAgentEvent({ kind: "user", id: "u", text: "go" });
    onDesignChanged({ projectId: "p1", designId: "d1", own: false });
    onAgentEvent({ kind: "done", id: "turn" });
    await act(async () => vi.advanceTimersByTime(SETTLE_MS * 4));
    onDesignChanged({ projectId: "p1", designId: "d2", own: false });
    await act(async () => vi.advanceTimersByTime(SETTLE_MS * 4));
    expect(useDesign.getState().reveal).toEqual({ changed: ["d1", "d2"], created: [], failed: [] });
    // A failed design stays on the bar, and its retry still goes to the prompt.
    answers.RestoreDesign = (args) => {
      if (args[1] === "d2") throw new Error("disk full");
    };
    await act(() => undoTurn());
    expect(useDesign.getState().reveal).toEqual({ changed: ["d2"], created: [], failed: [{ designId: "d2", error: "disk full" }] });
    answers.RestoreDesign = () => undefined;
    await act(() => undoTurn());
    expect(calls("RestoreDesign")).toEqual([["p1", "d1"], ["p1", "d2"], ["p1", "d2"]]);
    expect(calls("UndoLateWrite")).toEqual([]);
    expect(useDesign.getState().reveal).toBeNull();
  });

  it("folds a question whose answer finds nobody waiting, and gives a failed answer back to the form", async () => {
    const q: Item = { kind: "question", id: "q-1", questions: [{ id: "q1", text: "Colour?", choices: [{ id: "c1", label: "Red" }] }] };
    const drawn = () => {
      const { container, unmount } = render(<QuestionForm item={useDesign.getState().thread[0]} />);
      const out = { text: container.textContent, submit: container.querySelectorAll("button").length };
      unmount();
      return out;
    };
    useDesign.setState({ thread: [q] });
    answers.Answer = () => {
      throw new Error("the bridge is gone");
    };
    await act(() => answer("q-1", { q1: "c1" }, "Red"));
    expect(drawn()).toEqual({ text: "Colour?RedSubmit", submit: 1 });
    answers.Answer = () => {
      throw new Error("no pending question q-1");
    };
    await act(() => answer("q-1", { q1: "c1" }, "Red"));
    expect(drawn()).toEqual({ text: "Not answered", submit: 0 });
  });

  it("leaves a project's events and review behind when the page leaves it", async () => {
    onAgentEvent({ kind: "user", id: "u", text: "go" });
    onAgentEvent({ kind: "done", id: "turn" });
    leaveProject();
    await act(async () => vi.advanceTimersByTime(SETTLE_MS * 4));
    expect(calls("Designs")).toEqual([]);
    expect(useDesign.getState().thread).toEqual([]);
  });

  it.each([
    ["one change", { changed: ["d1"], created: [], failed: [] }, "Updated Poster d1"],
    ["one added", { changed: [], created: ["d2"], failed: [] }, "added Poster d2"],
    ["both", { changed: ["d1"], created: ["d2", "d3"], failed: [] }, "Updated Poster d1, added 2 posters"],
    ["a default name reads as the project's", { changed: ["u"], created: [], failed: [] }, "Updated Summer sale"],
  ])("review text: %s", (_, r, text) => {
    expect(reviewText(r, [...designs("d1", "d2", "d3"), { ...designs("u")[0], name: "Untitled" }], "Summer sale")).toBe(text);
  });

  it("names an untitled design on the drawn review bar by the project's name", () => {
    useDesign.setState({
      project: { id: "p1", name: "Summer sale" } as never,
      designs: [{ ...designs("d1")[0], name: "Untitled" }],
      reveal: { changed: ["d1"], created: [], failed: [] },
    });
    render(<ReviewBar />);
    expect(screen.getByRole("status").textContent).toContain("Updated Summer sale");
    expect(screen.getByRole("status").textContent).not.toContain("Untitled");
  });

  it("undoes a turn design by design and keeps what failed on the bar", async () => {
    useDesign.setState({ designs: designs("d1", "d2", "d3"), reveal: { changed: ["d1", "d2"], created: ["d3"], failed: [] } });
    answers.RestoreDesign = (args) => {
      if ((args as string[])[1] === "d2") throw new Error("no snapshot of d2");
    };
    answers.Designs = () => designs("d1", "d2");
    await act(undoTurn);
    expect(vi.mocked(bound.call).mock.calls.map((c) => [c[0], c[1]]).filter((c) => c[0] !== "Designs")).toEqual([
      ["RestoreDesign", ["p1", "d1"]],
      ["RestoreDesign", ["p1", "d2"]],
      ["DeleteDesign", ["p1", "d3"]],
    ]);
    expect(useDesign.getState().reveal).toEqual({ changed: ["d2"], created: [], failed: [{ designId: "d2", error: "no snapshot of d2" }] });
    expect(calls("Designs")).toHaveLength(1);

    // The thread says what was put back, and only that.
    const lines = () => useDesign.getState().thread.filter((i) => i.kind === "done").map((i) => i.summary);
    expect(lines()).toEqual(["Undid the changes to Poster d1, removed Poster d3"]);

    answers.RestoreDesign = () => null;
    await act(undoTurn);
    expect(useDesign.getState().reveal).toBeNull();
    expect(lines()).toEqual(["Undid the changes to Poster d1, removed Poster d3", "Undid the changes to Poster d2"]);
  });
});
