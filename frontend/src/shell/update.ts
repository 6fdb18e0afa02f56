// The words and rules of the update dialog, apart from its drawing.
import type { UpdateState } from "../bridge/types";

export interface Progress {
  done: number;
  total: number;
}

export const UPDATE_FAILED = "The update did not download. Try again.";

// The version the person put off with "Later". It lasts for the window's
// session: every page of it, but not the next start of Lumarel.
const LATER_KEY = "lumarel.updateLater";

export function laterVersion(): string | null {
  try {
    return sessionStorage.getItem(LATER_KEY);
  } catch {
    return null;
  }
}

export function putOff(version: string): void {
  try {
    sessionStorage.setItem(LATER_KEY, version);
  } catch {
    // remembered for this page only
  }
}

// canInstall: this copy installs the update itself. Otherwise (a copy
// outside the install layout, a build that cannot check updates) the
// person gets it from the download page, so nothing may hold them here.
export function canInstall(s: UpdateState): boolean {
  return s.installable;
}

// isOpen: the dialog exists only while an update is available, and is open
// when it is required of a copy that can install it, or when its version
// is not the one put off.
export function isOpen(s: UpdateState | null, later: string | null): boolean {
  if (!s?.available) return false;
  return (s.required && canInstall(s)) || (s.version ?? "") !== later;
}

export const DOWNLOAD_LABEL = "Open the download page";

export function title(s: UpdateState): string {
  return s.required ? "Update Lumarel to keep going" : "Update available";
}

export function description(s: UpdateState): string {
  const version = s.version ?? "";
  // "Ready" only where this copy has it in hand.
  const news = canInstall(s) ? `Lumarel ${version} is ready.` : `Lumarel ${version} is out.`;
  return s.required ? `This version (${s.current}) is no longer supported. ${news}` : `${news} You have ${s.current}.`;
}

// The note after an install that did not take; its last words link to the
// product's web page.
export function failedNote(s: UpdateState): { text: string; link: string } | null {
  if (!s.failed || !canInstall(s)) return null;
  return {
    text: `Lumarel ${s.failed} downloaded but did not install. Choose Update now to try again, or `,
    link: "download it from the website",
  };
}

// sizeText: megabytes of 1,000,000 bytes, rounded, at least 1.
export function sizeText(bytes: number | undefined): string {
  return `${Math.max(1, Math.round((bytes ?? 0) / 1_000_000))} MB`;
}

export function footnote(s: UpdateState): string {
  if (!canInstall(s)) {
    return `This copy of Lumarel cannot update itself. Lumarel ${s.version ?? ""} is on the download page.`;
  }
  return `A ${sizeText(s.size)} download, checked before it runs. Lumarel closes, updates and opens again; your projects are saved first.`;
}

// percent of a download: rounded, at most 100, 0 when the total is unknown.
export function percent(p: Progress): number {
  if (!(p.total > 0)) return 0;
  return Math.min(100, Math.round((p.done / p.total) * 100));
}

export function primaryLabel(p: Progress | null): string {
  if (!p) return "Update now";
  const pct = percent(p);
  return pct >= 100 ? "Installing" : `Downloading ${pct}%`;
}
