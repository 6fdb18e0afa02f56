// Reading the agent's connection status the way the pages show it.
import type { AgentState, AgentStatus, ProviderInfo } from "../bridge/types";

export type Tone = "neutral" | "blue" | "warning" | "ok" | "danger";

export const BADGES: Readonly<Record<AgentState, { text: string; tone: Tone }>> = {
  disconnected: { text: "Not connected", tone: "neutral" },
  checking: { text: "Checking", tone: "blue" },
  setting_up: { text: "Setting up", tone: "blue" },
  install_required: { text: "Not set up", tone: "warning" },
  auth_required: { text: "Needs sign in", tone: "warning" },
  starting: { text: "Starting", tone: "blue" },
  ready: { text: "Connected", tone: "ok" },
  running: { text: "Working", tone: "blue" },
  crashed: { text: "Stopped", tone: "danger" },
  error: { text: "Error", tone: "danger" },
};

export function badge(state: string): { text: string; tone: Tone } {
  return Object.hasOwn(BADGES, state) ? BADGES[state as AgentState] : BADGES.disconnected;
}

// providerOf answers the record of the active provider.
export function providerOf(s: AgentStatus | null | undefined): ProviderInfo | undefined {
  return s?.providers?.find((p) => p.id === s.agent);
}

// providerName names the active provider, or what stands for it.
export function providerName(s: AgentStatus | null | undefined, fallback = "Tamsel"): string {
  return providerOf(s)?.name || fallback;
}

function capital(word: string): string {
  return word.charAt(0).toLocaleUpperCase() + word.slice(1);
}

// agentAccount is the line saying how the agent is signed in.
export function agentAccount(s: AgentStatus | null | undefined): string {
  if (!s?.auth) return "Not signed in";
  const p = providerOf(s);
  if (s.auth === "api_key") return p?.keyName || "API key";
  let line: string;
  if (s.plan) line = p?.name ? `${p.name} ${capital(s.plan)}` : capital(s.plan);
  else line = p?.account || "Subscription";
  return s.account ? `${line} · ${s.account}` : line;
}

const SETTING_UP: readonly string[] = ["install_required", "checking", "setting_up"];

// setUp: the agent is installed on this computer.
export function setUp(s: AgentStatus | null | undefined): boolean {
  return !!s && !SETTING_UP.includes(s.state);
}

// connected: set up and signed in.
export function connected(s: AgentStatus | null | undefined): boolean {
  return setUp(s) && s!.state !== "auth_required";
}

// ready: the agent runs and takes prompts.
export function ready(s: AgentStatus | null | undefined): boolean {
  return s?.state === "ready" || s?.state === "running";
}

// hideSecret keeps a typed key or code out of a message shown to the person.
export function hideSecret(message: string, secret: string): string {
  const s = secret.trim();
  return s ? message.split(s).join("•••") : message;
}
