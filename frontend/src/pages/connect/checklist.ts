// The connect page's three checks, read from the agent's status.
import { agentAccount, connected, providerOf, ready, setUp } from "../../agent/status";
import type { AgentStatus } from "../../bridge/types";

export type CheckState = "done" | "busy" | "failed" | "waiting";

export interface Check {
  id: "setup" | "connected" | "ready";
  state: CheckState;
  title: string;
  text: string;
  // The button beside a failed check, and whether it shows the install command.
  retry?: string;
}

export function checks(s: AgentStatus, installHelp: string): Check[] {
  const p = providerOf(s);
  const provider = p?.name || "Tamsel";

  let setup: Check;
  if (setUp(s)) {
    setup = {
      id: "setup",
      state: "done",
      title: "Tamsel is set up",
      text: s.version ? `${provider} ${s.version}` : "Ready on this computer",
    };
  } else if (s.state === "checking" || s.state === "setting_up") {
    setup = {
      id: "setup",
      state: "busy",
      title: "Setting up Tamsel",
      text: s.detail || "Getting what Tamsel needs on this computer, once",
    };
  } else {
    setup = {
      id: "setup",
      state: "failed",
      title: "Setting up Tamsel",
      text: s.detail || "The setup did not finish.",
      retry: installHelp ? "Check again" : "Try again",
    };
  }

  const link: Check = connected(s)
    ? { id: "connected", state: "done", title: `Connected to your ${provider} account`, text: `Using ${agentAccount(s)}` }
    : {
        id: "connected",
        state: setUp(s) ? "failed" : "waiting",
        title: `Connected to your ${provider} account`,
        text: `${p?.signIn || "Sign in"}, or use an ${p?.keyName || "API key"}.`,
      };

  let run: Check;
  if (ready(s)) {
    run = { id: "ready", state: "done", title: "Tamsel is ready.", text: `Tamsel started on ${provider} and is ready.` };
  } else if (s.state === "crashed" || s.state === "error") {
    run = {
      id: "ready",
      state: "failed",
      title: "Test session",
      text: s.detail || "The test session didn't start.",
      retry: "Retry",
    };
  } else if (s.state === "starting") {
    run = { id: "ready", state: "busy", title: "Test session", text: s.detail || "" };
  } else {
    run = { id: "ready", state: "waiting", title: "Test session", text: "Runs once Tamsel is connected." };
  }
  return [setup, link, run];
}
