// The connect page's three checks, read from the agent's status.
import { agentAccount, connected, providerOf, ready, setUp } from "../../agent/status";
import type { AgentStatus } from "../../bridge/types";

export type CheckState = "done" | "busy" | "failed" | "waiting";

export interface Check {
  id: "setup" | "connected" | "ready";
  state: CheckState;
  title: string;
  text: string;
  // What went wrong in the back end's words, shown small under the text.
  cause?: string;
  // The button beside a failed check.
  retry?: string;
}

// How the back end words a setup it tried and could not finish (for
// instance a download that failed); the rest is its cause.
const SETUP_FAILED = "Setting up Tamsel failed: ";
export const SETUP_RETRY = "Lumarel couldn't get what Tamsel needs. Check your internet connection, then try again.";
export const SETUP_UNFINISHED = "The setup did not finish. Check your internet connection, then try again.";
export const SETUP_BY_HAND = "Or set it up yourself with the command.";

// failedSetup words a setup that did not finish as what the person can do.
function failedSetup(detail: string | undefined, installHelp: string): Pick<Check, "text" | "cause"> {
  const byHand = installHelp ? ` ${SETUP_BY_HAND}` : "";
  if (detail?.startsWith(SETUP_FAILED)) return { text: SETUP_RETRY + byHand, cause: detail.slice(SETUP_FAILED.length) };
  return { text: detail || SETUP_UNFINISHED + byHand };
}

// installHelp: the command that sets Tamsel up by hand, when there is one.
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
    // The page's one "Check again" is the checklist's own.
    setup = { id: "setup", state: "failed", title: "Tamsel isn't set up yet", ...failedSetup(s.detail, installHelp), retry: "Try again" };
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
