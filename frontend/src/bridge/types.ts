// The records the application object answers and the shell's events carry,
// as the page reads them. The generated bindings (ops.gen.ts) import the
// named ones from here. Those the shell declares field by field are
// generated into records.gen.ts and re-exported; the rest are written here.

import type { Asset, Model, ProviderInfo, Question } from "./records.gen";

export type {
  Asset,
  BrandKit,
  CacheCleared,
  Choice,
  Design,
  Family,
  Layer,
  LoginEvent,
  Model,
  Opened,
  Preflight,
  Project,
  Prompt,
  ProviderInfo,
  Question,
  SessionInfo,
  Trashed,
  UpdateState,
  VersionInfo,
} from "./records.gen";

export interface Account {
  id: string;
  name: string;
  email: string;
  avatar?: string;
}

export interface AuthState {
  signedIn: boolean;
  account?: Account;
}

export interface AssetRequest {
  id: string;
  title: string;
  detail?: string;
  kind: string;
  requirements: { minLongEdge?: number; transparent?: boolean; [key: string]: unknown };
  status: "open" | "filled";
  file: string;
  issues?: string[];
}

export interface FillResult {
  ok: boolean;
  request?: AssetRequest;
  asset?: Asset;
  issues: string[];
}

export interface Swatch {
  role: string;
  hex: string;
}

export interface FontFile {
  file: string;
  weight: number;
  style: string;
  unicodeRange: string;
}

export interface BrandFont {
  family: string;
  source: "app" | "upload" | "google";
  weights: number[];
  files: FontFile[];
  status: "pending" | "missing" | "installed" | "";
}

export interface BrandLogo {
  file: string;
  issues: string[];
}

export interface Brand {
  name: string;
  colors: Swatch[];
  fonts: Partial<Record<"head" | "text" | "accent", BrandFont>>;
  logo: Partial<Record<"light" | "dark", BrandLogo>>;
}

// A scene document is free JSON; the pages read the fields they know.
export type Scene = Record<string, unknown>;

export interface SceneDoc {
  scene: Scene;
  brand?: Record<string, unknown>;
}

export type Op =
  | { op: "set"; scene: Scene }
  | { op: "patch"; id: string; patch: Record<string, unknown> }
  | { op: "part"; id: string; patch: Record<string, unknown> }
  | { op: "add"; layer: Record<string, unknown>; parent?: string; index?: number }
  | { op: "move"; id: string; parent: string; index: number }
  | { op: "remove"; id: string }
  | { op: "guides"; scene: { x: number[]; y: number[] } };

export interface EditResult {
  before: string;
  scene: Scene;
}

export interface LayerPatch {
  name?: string;
  hidden?: boolean;
  locked?: boolean;
}

export type Component = Record<string, unknown>;

export interface CutoutResult {
  ok: boolean;
  reasons?: string[];
}

export type AgentState =
  | "disconnected"
  | "checking"
  | "setting_up"
  | "install_required"
  | "auth_required"
  | "starting"
  | "ready"
  | "running"
  | "crashed"
  | "error";

export interface AgentStatus {
  state: AgentState;
  agent?: string;
  version?: string;
  detail?: string;
  auth?: "api_key" | "subscription";
  account?: string;
  plan?: string;
  models?: Model[];
  thoughts?: Model[];
  model?: string;
  thought?: string;
  providers?: ProviderInfo[];
}

export interface PlanEntry {
  content: string;
  status: "pending" | "in_progress" | "completed";
}

// One conversation item; the fields beyond kind and id depend on the kind.
export interface AgentEvent {
  kind:
    | "user"
    | "text"
    | "thought"
    | "tool"
    | "plan"
    | "commands"
    | "usage"
    | "question"
    | "render"
    | "done"
    | "error"
    | "permission";
  id: string;
  text?: string;
  images?: string[];
  title?: string;
  tool?: string;
  status?: string;
  entries?: PlanEntry[];
  commands?: unknown[];
  contextUsed?: number;
  contextSize?: number;
  intro?: string;
  questions?: Question[];
  image?: string;
  caption?: string;
  summary?: string;
  message?: string;
}
