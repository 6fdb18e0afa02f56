// The records the application object answers and the shell's events carry,
// as the page reads them. The generated bindings (ops.gen.ts) import the
// named ones from here.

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

export interface Project {
  id: string;
  name: string;
  path: string;
  thumbnail?: string;
  format: string;
  width: number;
  height: number;
  designs: number;
  updatedAt: string;
  openedAt: string;
  // Why the project is not reaching the Lumarel folder; absent when it is.
  libraryProblem?: string;
}

export interface Trashed extends Project {
  key: string;
  deletedAt: string;
}

export interface Layer {
  id: string;
  name: string;
  type: string;
  hidden?: boolean;
  locked?: boolean;
  children?: Layer[];
}

export interface Design {
  id: string;
  name: string;
  width: number;
  height: number;
  frames: number;
  format?: string;
  layers: Layer[];
}

export interface Preflight {
  ok: boolean;
  issues: string[];
}

export interface Asset {
  id: string;
  name: string;
  path: string;
  kind: "logo" | "image" | "font" | "other";
  preflight: Preflight;
}

export interface Opened {
  project: Project;
  designs: Design[];
  assets: Asset[];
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

export interface BrandKit {
  code: string;
  name: string;
  colors: string[];
  logo?: string;
  refs: number;
  updated: string;
}

export interface Family {
  family: string;
  category: string;
  weights: number[];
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

export interface Model {
  id: string;
  name: string;
}

export interface ProviderInfo {
  id: string;
  name: string;
  vendor: string;
  about: string;
  account: string;
  signIn: string;
  signInHint: string;
  usage: string;
  keyName: string;
  keyUrl: string;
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

export interface Choice {
  id: string;
  label: string;
  image?: string;
}

export interface Question {
  id: string;
  text: string;
  choices: Choice[];
  free?: boolean;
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

export interface SessionInfo {
  id: string;
  title: string;
  updatedAt: string;
}

export interface Prompt {
  text: string;
  images: string[];
  layerIds: string[];
  designIds?: string[];
  mode: "creative" | "strict";
  action?: string;
  brand?: string;
}

export interface UpdateState {
  current: string;
  available: boolean;
  required: boolean;
  version?: string;
  notes?: string;
  size?: number;
  silent: boolean;
  failed?: string;
}

// What clearing the caches removed: thumbnail and effect-preview files, and
// their bytes in all.
export interface CacheCleared {
  thumbnails: number;
  previews: number;
  bytes: number;
}

export interface VersionInfo {
  version: string;
  channel: string;
  update?: string;
}
