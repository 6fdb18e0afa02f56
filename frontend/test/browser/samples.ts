// Records the page tests answer with: an account, two providers, a few
// projects and trashed projects, brand kits.
import type { AgentStatus, Project, ProviderInfo, Trashed } from "../../src/bridge/types";

export const ago = (ms: number) => new Date(Date.now() - ms).toISOString();
export const HOUR = 3_600_000;

export const ACCOUNT = { id: "u1", name: "Sam Sample", email: "sam@example.com" };
export const SIGNED_IN = { result: { signedIn: true, account: ACCOUNT } };

export const CLAUDE: ProviderInfo = {
  id: "claude",
  name: "Claude",
  vendor: "Anthropic",
  about: "Strong at layout and words.",
  account: "Claude account",
  signIn: "Sign in with Claude",
  signInHint: "Use your Claude Pro or Max plan.",
  usage: "Uses your plan's limits.",
  keyName: "Anthropic API key",
  keyUrl: "https://console.anthropic.com/settings/keys",
};
export const CODEX: ProviderInfo = {
  id: "codex",
  name: "Codex",
  vendor: "OpenAI",
  about: "Quick with code layers.",
  account: "ChatGPT account",
  signIn: "Sign in with ChatGPT",
  signInHint: "Use your ChatGPT plan.",
  usage: "Uses your plan's limits.",
  keyName: "OpenAI API key",
  keyUrl: "https://platform.openai.com/api-keys",
};

export function agent(s: Partial<AgentStatus>): { result: AgentStatus } {
  return { result: { state: "ready", agent: "claude", version: "2.1.0", providers: [CLAUDE, CODEX], ...s } };
}

export function project(id: string, name: string, hoursAgo: number, more: Partial<Project> = {}): Project {
  return {
    id,
    name,
    path: `/work/${name}.lumarel`,
    format: "feed",
    width: 1080,
    height: 1440,
    designs: 1,
    updatedAt: ago(hoursAgo * HOUR),
    openedAt: ago(hoursAgo * HOUR),
    ...more,
  };
}

// Listed oldest first on purpose: the page puts the newest first.
export const PROJECTS: Project[] = [
  project("p-menu", "Autumn menu", 30, { format: "story", width: 1080, height: 1920 }),
  project("p-sum", "Summer launch", 1),
];

export const TRASH: Trashed[] = [
  { ...project("p-old", "Summer launch 2023", 900), key: "Summer launch 2023-1718000000000000000.lumarel", deletedAt: ago(0.5 * HOUR) },
  { ...project("p-win", "Winter sale", 2000), key: "Winter sale-1718000000000000001.lumarel", deletedAt: ago(50 * HOUR) },
];

export const HOME_ANSWERS = {
  Auth: SIGNED_IN,
  Projects: { result: PROJECTS },
  TrashedProjects: { result: TRASH },
};
