// The pages' own rules: times, formats, the agent's words, the projects'
// order and search, the settings tabs and the connect checks.
import { describe, expect, it } from "vitest";

import { agentAccount, badge, BADGES, hideSecret } from "../../src/agent/status";
import type { AgentStatus, Project, ProviderInfo } from "../../src/bridge/types";
import { matching, sortProjects } from "../../src/lib/projects";
import { DESIGN_PRESETS, formatLabel, PRESETS, sideOk } from "../../src/lib/presets";
import { relativeTime } from "../../src/lib/time";
import { checks } from "../../src/pages/connect/checklist";
import { tabOf } from "../../src/pages/settings/tabs";

// Noon, so that the day does not change in any time zone a machine has.
const NOW = Date.parse("2025-06-15T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe("relativeTime", () => {
  it.each([
    [ago(0), "just now"],
    [ago(59 * S), "just now"],
    [ago(60 * S), "1 min ago"],
    [ago(59 * M + 59 * S), "59 min ago"],
    [ago(H), "1 hour ago"],
    [ago(2 * H), "2 hours ago"],
    [ago(23 * H + 59 * M), "23 hours ago"],
    [ago(24 * H), "yesterday"],
    [ago(30 * H), "yesterday"],
    [ago(2 * D), "2 days ago"],
    [ago(6 * D + 23 * H), "6 days ago"],
    ["2025-03-03T12:00:00Z", "3 Mar"],
    ["2024-03-03T12:00:00Z", "3 Mar 2024"],
    ["2024-12-31T12:00:00Z", "31 Dec 2024"],
    // The same instant written with another offset.
    ["2025-06-15T13:59:30+02:00", "just now"],
    // A clock running ahead of ours is not in the future for the person.
    [ago(-5 * M), "just now"],
    ["", ""],
    ["soon", ""],
    ["2025-13-45T99:00:00Z", ""],
  ])("%j reads %j", (iso, want) => {
    expect(relativeTime(iso, NOW)).toBe(want);
  });
});

describe("presets", () => {
  it("offers the project formats in order and a carousel only to designs", () => {
    expect(PRESETS.map((p) => `${p.format} ${p.width}x${p.height}`)).toEqual([
      "feed 1080x1440",
      "square 1080x1080",
      "story 1080x1920",
      "linkedin 1080x1350",
      "a4 2480x3508",
      "custom 1200x1200",
    ]);
    expect(DESIGN_PRESETS.map((p) => p.format)).toEqual(["feed", "square", "story", "linkedin", "a4", "carousel", "custom"]);
  });

  it.each([
    ["feed", "Instagram feed"],
    ["a4", "A4"],
    ["carousel", "Carousel"],
    ["custom", "Custom"],
    ["poster-9000", "Custom"],
    ["", "Custom"],
  ])("format %j is labelled %j", (format, label) => {
    expect(formatLabel(format)).toBe(label);
  });

  it.each([
    ["16", true],
    ["8000", true],
    ["1200", true],
    ["15", false],
    ["8001", false],
    ["0", false],
    ["", false],
    ["12.5", false],
    ["1e3", false],
    ["-20", false],
    [" 20", false],
  ])("a side of %j is allowed: %s", (side, ok) => {
    expect(sideOk(side)).toBe(ok);
  });
});

const claude: ProviderInfo = {
  id: "claude",
  name: "Claude",
  vendor: "Anthropic",
  about: "",
  account: "Claude account",
  signIn: "Sign in with Claude",
  signInHint: "",
  usage: "",
  keyName: "Anthropic API key",
  keyUrl: "",
};
const bare: ProviderInfo = { ...claude, id: "bare", name: "Bare", account: "", keyName: "" };
const status = (s: Partial<AgentStatus>): AgentStatus => ({ state: "ready", agent: "claude", providers: [claude, bare], ...s });

describe("agent status words", () => {
  it("badges every state and reads an unknown one as not connected", () => {
    expect(Object.fromEntries(Object.entries(BADGES).map(([k, v]) => [k, `${v.text}/${v.tone}`]))).toEqual({
      disconnected: "Not connected/neutral",
      checking: "Checking/blue",
      setting_up: "Setting up/blue",
      install_required: "Not set up/warning",
      auth_required: "Needs sign in/warning",
      starting: "Starting/blue",
      ready: "Connected/ok",
      running: "Working/blue",
      crashed: "Stopped/danger",
      error: "Error/danger",
    });
    expect(badge("dreaming")).toEqual(BADGES.disconnected);
    expect(badge("toString")).toEqual(BADGES.disconnected);
  });

  it.each([
    [{ auth: undefined, account: "sam@example.com" }, "Not signed in"],
    [{ auth: "api_key" }, "Anthropic API key"],
    [{ auth: "api_key", agent: "bare" }, "API key"],
    [{ auth: "subscription", plan: "max" }, "Claude Max"],
    [{ auth: "subscription", plan: "pro", account: "sam@example.com" }, "Claude Pro · sam@example.com"],
    [{ auth: "subscription" }, "Claude account"],
    [{ auth: "subscription", agent: "bare", account: "sam@example.com" }, "Subscription · sam@example.com"],
    [{ auth: "subscription", agent: "gone", plan: "team" }, "Team"],
  ] as [Partial<AgentStatus>, string][])("%j reads %j", (s, want) => {
    expect(agentAccount(status(s))).toBe(want);
  });

  it.each([
    ["invalid x-api-key sk-ant-123 refused", "  sk-ant-123\n", "invalid x-api-key ••• refused"],
    ["code abc was sent twice: abc", "abc", "code ••• was sent twice: •••"],
    ["nothing to hide", "", "nothing to hide"],
  ])("%j without %j reads %j", (message, secret, want) => {
    expect(hideSecret(message, secret)).toBe(want);
  });
});

const project = (id: string, openedAt: string, updatedAt = ""): Project => ({
  id,
  name: id,
  path: "/" + id,
  format: "feed",
  width: 1080,
  height: 1440,
  designs: 1,
  openedAt,
  updatedAt,
});

describe("projects order and search", () => {
  it.each([
    // As text "01:30+01:00" sorts after "00:45Z", but it is 00:30 UTC.
    ["offsets", [project("a", "2024-10-27T01:30:00+01:00"), project("b", "2024-10-27T00:45:00Z")], ["b", "a"]],
    // As text ".5Z" sorts before "Z", but half a second later is newer.
    ["fractions", [project("a", "2024-05-01T10:00:00Z"), project("b", "2024-05-01T10:00:00.5Z")], ["b", "a"]],
    [
      "edit time when never opened",
      [project("a", "", "2024-01-01T00:00:00Z"), project("b", "2023-01-01T00:00:00Z"), project("c", "", "2025-01-01T00:00:00Z")],
      ["c", "a", "b"],
    ],
    [
      "unreadable times last, in their order",
      [project("x", "garbage"), project("a", "2024-01-01T00:00:00Z"), project("y", "")],
      ["a", "x", "y"],
    ],
  ] as [string, Project[], string[]][])("newest first: %s", (_, list, want) => {
    expect(sortProjects(list).map((p) => p.id)).toEqual(want);
  });

  it("finds names holding the search text, ignoring case", () => {
    const list = ["Summer launch", "SUMMIT deck", "Autumn menu", "Café Sol"].map((name) => ({ name }));
    const names = (q: string) => matching(list, q).map((p) => p.name);
    expect(names("sum")).toEqual(["Summer launch", "SUMMIT deck"]);
    expect(names("  MENU ")).toEqual(["Autumn menu"]);
    expect(names("CAFÉ")).toEqual(["Café Sol"]);
    expect(names("zzz")).toEqual([]);
    expect(names("")).toHaveLength(4);
  });
});

describe("settings tab from the address", () => {
  it.each([
    ["?tab=brands", "brands"],
    ["?tab=advanced&x=1", "advanced"],
    ["?tab=bogus", "account"],
    ["?tab=Brands", "account"],
    ["?tab=", "account"],
    ["", "account"],
  ])("%j shows %j", (search, tab) => {
    expect(tabOf(search)).toBe(tab);
  });
});

describe("connect checklist", () => {
  const read = (s: Partial<AgentStatus>, help = "") =>
    checks(status(s), help).map(
      (c) => `${c.state}: ${c.title} | ${c.text}${c.cause ? ` (${c.cause})` : ""}${c.retry ? ` [${c.retry}]` : ""}`,
    );

  it.each([
    [
      { state: "checking" },
      "",
      [
        "busy: Setting up Tamsel | Getting what Tamsel needs on this computer, once",
        "waiting: Connected to your Claude account | Sign in with Claude, or use an Anthropic API key.",
        "waiting: Test session | Runs once Tamsel is connected.",
      ],
    ],
    [
      { state: "install_required", detail: "Node.js is missing" },
      "sudo apt install nodejs",
      [
        "failed: Tamsel isn't set up yet | Node.js is missing [Try again]",
        "waiting: Connected to your Claude account | Sign in with Claude, or use an Anthropic API key.",
        "waiting: Test session | Runs once Tamsel is connected.",
      ],
    ],
    // A setup that could not download: what the person can do, the cause
    // kept small.
    [
      { state: "install_required", detail: "Setting up Tamsel failed: nodejs.org answered 404 Not Found" },
      "sudo apt-get install -y nodejs",
      [
        "failed: Tamsel isn't set up yet | Lumarel couldn't get what Tamsel needs. Check your internet connection, " +
          "then try again. Or set it up yourself with the command. (nodejs.org answered 404 Not Found) [Try again]",
        "waiting: Connected to your Claude account | Sign in with Claude, or use an Anthropic API key.",
        "waiting: Test session | Runs once Tamsel is connected.",
      ],
    ],
    [
      { state: "install_required", detail: "Setting up Tamsel failed: nodejs.org answered 404 Not Found" },
      "",
      [
        "failed: Tamsel isn't set up yet | Lumarel couldn't get what Tamsel needs. Check your internet connection, " +
          "then try again. (nodejs.org answered 404 Not Found) [Try again]",
        "waiting: Connected to your Claude account | Sign in with Claude, or use an Anthropic API key.",
        "waiting: Test session | Runs once Tamsel is connected.",
      ],
    ],
    [
      { state: "install_required", agent: "bare" },
      "",
      [
        "failed: Tamsel isn't set up yet | The setup did not finish. Check your internet connection, then try again. [Try again]",
        "waiting: Connected to your Bare account | Sign in with Claude, or use an API key.",
        "waiting: Test session | Runs once Tamsel is connected.",
      ],
    ],
    [
      { state: "auth_required", version: "2.1.0" },
      "",
      [
        "done: Tamsel is set up | Claude 2.1.0",
        "failed: Connected to your Claude account | Sign in with Claude, or use an Anthropic API key.",
        "waiting: Test session | Runs once Tamsel is connected.",
      ],
    ],
    [
      { state: "crashed", auth: "api_key" },
      "",
      [
        "done: Tamsel is set up | Ready on this computer",
        "done: Connected to your Claude account | Using Anthropic API key",
        "failed: Test session | The test session didn't start. [Retry]",
      ],
    ],
    [
      { state: "running", auth: "subscription", plan: "max", version: "2.1.0" },
      "",
      [
        "done: Tamsel is set up | Claude 2.1.0",
        "done: Connected to your Claude account | Using Claude Max",
        "done: Tamsel is ready. | Tamsel started on Claude and is ready.",
      ],
    ],
  ] as [Partial<AgentStatus>, string, string[]][])("%j", (s, help, want) => {
    expect(read(s, help)).toEqual(want);
  });
});
