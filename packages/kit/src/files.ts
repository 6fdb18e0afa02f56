// File references and photo-treatment addresses. Designs name project files
// by relative path; the page fetches them under the project-files base.

declare global {
  interface Window {
    __lumarelFiles?: string;
  }
}

export function filesBase(): string {
  const b = typeof window !== "undefined" ? window.__lumarelFiles : undefined;
  return typeof b === "string" ? b : "";
}

const PASS = /^(?:https?:|data:|blob:)/i;

// url resolves a file prop: outside addresses stay as they are, anything
// else is a project-relative path whose segments are percent-encoded and
// appended to the files base.
export function url(ref: string, base: string = filesBase()): string {
  if (PASS.test(ref)) return ref;
  let p = ref;
  if (p.startsWith("./")) p = p.slice(2);
  else if (p.startsWith("/")) p = p.slice(1);
  return base + p.split("/").map(encodeURIComponent).join("/");
}

// Hosts whose addresses reach our own files route, which applies treatments.
const LOCAL_HOSTS = new Set(["127.0.0.1", "localhost"]);

export function ownAssetHost(): string {
  try {
    return typeof location !== "undefined" ? location.hostname : "";
  } catch {
    return "";
  }
}

// treatable says whether an address may carry a treatment recipe: not data
// or blob addresses, and not web addresses of someone else's host.
export function treatable(address: string, assetHost: string = ownAssetHost()): boolean {
  if (/^(?:data:|blob:)/i.test(address)) return false;
  if (/^https?:\/\//i.test(address)) {
    let host = "";
    try {
      host = new URL(address).hostname;
    } catch {
      return false;
    }
    return LOCAL_HOSTS.has(host) || (assetHost !== "" && host === assetHost);
  }
  return true;
}

export type Recipe = unknown[];

// withFx adds the recipe as the "fx" query parameter.
export function withFx(address: string, steps: Recipe, extra = ""): string {
  if (!Array.isArray(steps) || steps.length === 0) return address;
  const sep = address.includes("?") ? "&" : "?";
  return `${address}${sep}fx=${encodeURIComponent(JSON.stringify(steps))}${extra}`;
}

// replaceFx swaps (or, for an empty recipe, removes) the "fx" parameter.
export function replaceFx(address: string, steps: Recipe | null): string {
  const q = address.indexOf("?");
  const head = q < 0 ? address : address.slice(0, q);
  const kept =
    q < 0 ? [] : address.slice(q + 1).split("&").filter((kv) => kv !== "" && !/^fxw?=/.test(kv));
  let out = kept.length ? `${head}?${kept.join("&")}` : head;
  if (steps && steps.length) out = withFx(out, steps);
  return out;
}

// photo is what code layers call: a file reference with a recipe.
export function photo(ref: string, steps?: Recipe): string {
  const address = url(ref);
  if (!steps || /^(?:data:|blob:)/i.test(address)) return address;
  return withFx(address, steps);
}
