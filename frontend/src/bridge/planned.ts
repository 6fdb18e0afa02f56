// Operations of the application object that the page calls and the
// shell's registry does not declare yet, typed as the page expects them
// (arguments in the order of the back end's declaration). Once the shell
// declares one, it comes in through the generated ops.gen.ts and must leave
// this list: the check at the end fails the type check while a name stands
// in both.
import type {
  AgentStatus,
  Asset,
  AssetRequest,
  AuthState,
  Brand,
  BrandKit,
  CacheCleared,
  CutoutResult,
  Family,
  FillResult,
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
  AssetUses(projectId: string, assetId: string): Promise<string[]>;
  Assets(projectId: string): Promise<Asset[]>;
  Auth(): Promise<AuthState>;
  Brand(projectId: string): Promise<Brand>;
  Brands(): Promise<BrandKit[]>;
  CheckForUpdate(): Promise<UpdateState>;
  // Removes the cached project thumbnails and effect previews; answers
  // what went. The settings page offers it only once the shell declares it.
  ClearCache(): Promise<CacheCleared>;
  CutoutPhoto(projectId: string, photo: string, force: boolean): Promise<CutoutResult>;
  DeleteAsset(projectId: string, assetId: string): Promise<void>;
  DeleteBrand(code: string): Promise<void>;
  Export(projectId: string, designId: string, scale: number, format: string): Promise<string>;
  FillRequest(projectId: string, requestId: string, path: string): Promise<FillResult>;
  FontFamilies(): Promise<Family[]>;
  InstallUpdate(): Promise<void>;
  Permit(permissionId: string, option: string): Promise<void>;
  RenameBrand(code: string, newCode: string, name: string): Promise<BrandKit>;
  Requests(projectId: string): Promise<AssetRequest[]>;
  RestoreDesign(projectId: string, designId: string): Promise<void>;
  ResumeSession(projectId: string, threadId: string): Promise<void>;
  SaveMask(projectId: string, photo: string, dataURL: string): Promise<string>;
  Send(projectId: string, designId: string, prompt: Prompt): Promise<void>;
  Sessions(projectId: string): Promise<SessionInfo[]>;
  SetApiKey(key: string): Promise<AgentStatus>;
  SetBrandColor(projectId: string, role: string, hex: string): Promise<Brand>;
  SetBrandFont(projectId: string, slot: string, family: string): Promise<Brand>;
  SetModel(modelId: string): Promise<void>;
  SetThought(level: string): Promise<void>;
  SignIn(): Promise<AuthState>;
  SignOut(): Promise<void>;
  Stop(): Promise<void>;
  UpdateState(): Promise<UpdateState>;
  UploadAssets(projectId: string, paths: string[]): Promise<Asset[]>;
  UploadBrandFonts(projectId: string, slot: string, paths: string[]): Promise<Brand>;
  UploadLogo(projectId: string, variant: string, path: string): Promise<Brand>;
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
    AssetUses: (projectId, assetId) => call("AssetUses", [projectId, assetId]) as Promise<string[]>,
    Assets: (projectId) => call("Assets", [projectId]) as Promise<Asset[]>,
    Auth: () => call("Auth", []) as Promise<AuthState>,
    Brand: (projectId) => call("Brand", [projectId]) as Promise<Brand>,
    Brands: () => call("Brands", []) as Promise<BrandKit[]>,
    CheckForUpdate: () => call("CheckForUpdate", []) as Promise<UpdateState>,
    ClearCache: () => call("ClearCache", []) as Promise<CacheCleared>,
    CutoutPhoto: (projectId, photo, force) => call("CutoutPhoto", [projectId, photo, force]) as Promise<CutoutResult>,
    DeleteAsset: (projectId, assetId) => call("DeleteAsset", [projectId, assetId]) as Promise<void>,
    DeleteBrand: (code) => call("DeleteBrand", [code]) as Promise<void>,
    Export: (projectId, designId, scale, format) => call("Export", [projectId, designId, scale, format]) as Promise<string>,
    FillRequest: (projectId, requestId, path) => call("FillRequest", [projectId, requestId, path]) as Promise<FillResult>,
    FontFamilies: () => call("FontFamilies", []) as Promise<Family[]>,
    InstallUpdate: () => call("InstallUpdate", []) as Promise<void>,
    Permit: (permissionId, option) => call("Permit", [permissionId, option]) as Promise<void>,
    RenameBrand: (code, newCode, name) => call("RenameBrand", [code, newCode, name]) as Promise<BrandKit>,
    Requests: (projectId) => call("Requests", [projectId]) as Promise<AssetRequest[]>,
    RestoreDesign: (projectId, designId) => call("RestoreDesign", [projectId, designId]) as Promise<void>,
    ResumeSession: (projectId, threadId) => call("ResumeSession", [projectId, threadId]) as Promise<void>,
    SaveMask: (projectId, photo, dataURL) => call("SaveMask", [projectId, photo, dataURL]) as Promise<string>,
    Send: (projectId, designId, prompt) => call("Send", [projectId, designId, prompt]) as Promise<void>,
    Sessions: (projectId) => call("Sessions", [projectId]) as Promise<SessionInfo[]>,
    SetApiKey: (key) => call("SetApiKey", [key]) as Promise<AgentStatus>,
    SetBrandColor: (projectId, role, hex) => call("SetBrandColor", [projectId, role, hex]) as Promise<Brand>,
    SetBrandFont: (projectId, slot, family) => call("SetBrandFont", [projectId, slot, family]) as Promise<Brand>,
    SetModel: (modelId) => call("SetModel", [modelId]) as Promise<void>,
    SetThought: (level) => call("SetThought", [level]) as Promise<void>,
    SignIn: () => call("SignIn", []) as Promise<AuthState>,
    SignOut: () => call("SignOut", []) as Promise<void>,
    Stop: () => call("Stop", []) as Promise<void>,
    UpdateState: () => call("UpdateState", []) as Promise<UpdateState>,
    UploadAssets: (projectId, paths) => call("UploadAssets", [projectId, paths]) as Promise<Asset[]>,
    UploadBrandFonts: (projectId, slot, paths) => call("UploadBrandFonts", [projectId, slot, paths]) as Promise<Brand>,
    UploadLogo: (projectId, variant, path) => call("UploadLogo", [projectId, variant, path]) as Promise<Brand>,
    UseProvider: (providerId) => call("UseProvider", [providerId]) as Promise<AgentStatus>,
    Version: () => call("Version", []) as Promise<VersionInfo>,
  };
}

type Both = keyof Planned & keyof Ops;
export const plannedOnly: [Both] extends [never] ? true : { generatedNow: Both } = true;
