// Operations of the application object that the page calls and the
// shell's registry does not declare yet, typed as the page expects them
// (arguments in the order of the back end's declaration). Once the shell
// declares one, it comes in through the generated ops.gen.ts and must leave
// this list: the check at the end fails the type check while a name stands
// in both.
import type {
  AgentStatus,
  AuthState,
  CacheCleared,
  Prompt,
  SessionInfo,
  UpdateState,
  VersionInfo,
} from "./types";
import type { Call, Ops } from "./ops.gen";

export interface Planned {
  AgentInstallHelp(): Promise<string>;
  AgentSignIn(): Promise<AgentStatus>;
  AgentSignInCode(code: string): Promise<void>;
  AgentStatus(): Promise<AgentStatus>;
  Answer(questionId: string, answers: Record<string, string>): Promise<void>;
  Auth(): Promise<AuthState>;
  CheckForUpdate(): Promise<UpdateState>;
  // Removes the cached project thumbnails and effect previews; answers
  // what went. The settings page offers it only once the shell declares it.
  ClearCache(): Promise<CacheCleared>;
  Export(projectId: string, designId: string, scale: number, format: string): Promise<string>;
  InstallUpdate(): Promise<void>;
  Permit(permissionId: string, option: string): Promise<void>;
  RestoreDesign(projectId: string, designId: string): Promise<void>;
  ResumeSession(projectId: string, threadId: string): Promise<void>;
  Send(projectId: string, designId: string, prompt: Prompt): Promise<void>;
  Sessions(projectId: string): Promise<SessionInfo[]>;
  SetApiKey(key: string): Promise<AgentStatus>;
  SetModel(modelId: string): Promise<void>;
  SetThought(level: string): Promise<void>;
  SignIn(): Promise<AuthState>;
  SignOut(): Promise<void>;
  Stop(): Promise<void>;
  UpdateState(): Promise<UpdateState>;
  UseProvider(providerId: string): Promise<AgentStatus>;
  Version(): Promise<VersionInfo>;
}

export function bindPlanned(call: Call): Planned {
  return {
    AgentInstallHelp: () => call("AgentInstallHelp", []) as Promise<string>,
    AgentSignIn: () => call("AgentSignIn", []) as Promise<AgentStatus>,
    AgentSignInCode: (code) => call("AgentSignInCode", [code]) as Promise<void>,
    AgentStatus: () => call("AgentStatus", []) as Promise<AgentStatus>,
    Answer: (questionId, answers) => call("Answer", [questionId, answers]) as Promise<void>,
    Auth: () => call("Auth", []) as Promise<AuthState>,
    CheckForUpdate: () => call("CheckForUpdate", []) as Promise<UpdateState>,
    ClearCache: () => call("ClearCache", []) as Promise<CacheCleared>,
    Export: (projectId, designId, scale, format) => call("Export", [projectId, designId, scale, format]) as Promise<string>,
    InstallUpdate: () => call("InstallUpdate", []) as Promise<void>,
    Permit: (permissionId, option) => call("Permit", [permissionId, option]) as Promise<void>,
    RestoreDesign: (projectId, designId) => call("RestoreDesign", [projectId, designId]) as Promise<void>,
    ResumeSession: (projectId, threadId) => call("ResumeSession", [projectId, threadId]) as Promise<void>,
    Send: (projectId, designId, prompt) => call("Send", [projectId, designId, prompt]) as Promise<void>,
    Sessions: (projectId) => call("Sessions", [projectId]) as Promise<SessionInfo[]>,
    SetApiKey: (key) => call("SetApiKey", [key]) as Promise<AgentStatus>,
    SetModel: (modelId) => call("SetModel", [modelId]) as Promise<void>,
    SetThought: (level) => call("SetThought", [level]) as Promise<void>,
    SignIn: () => call("SignIn", []) as Promise<AuthState>,
    SignOut: () => call("SignOut", []) as Promise<void>,
    Stop: () => call("Stop", []) as Promise<void>,
    UpdateState: () => call("UpdateState", []) as Promise<UpdateState>,
    UseProvider: (providerId) => call("UseProvider", [providerId]) as Promise<AgentStatus>,
    Version: () => call("Version", []) as Promise<VersionInfo>,
  };
}

type Both = keyof Planned & keyof Ops;
export const plannedOnly: [Both] extends [never] ? true : { generatedNow: Both } = true;
