// What the design page keeps in local storage between visits. A stored
// value that is out of range or unreadable falls back to its default.

export const KEYS = {
  left: "lumarel.left",
  right: "lumarel.right",
  panels: "lumarel.panels",
  watchLive: "lumarel.watchLive",
  rulers: "lumarel.rulers",
  recentColors: "lumarel.recentColors",
} as const;

export interface WidthRule {
  key: string;
  min: number;
  max: number;
  fallback: number;
}

export const LEFT: WidthRule = { key: KEYS.left, min: 200, max: 520, fallback: 264 };
export const RIGHT: WidthRule = { key: KEYS.right, min: 300, max: 720, fallback: 360 };

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage full or refused: the page goes on with what it has in memory
  }
}

// parseWidth reads a stored width: a number within the rule's range, else
// the rule's default.
export function parseWidth(rule: WidthRule, text: string | null): number {
  if (text === null || text.trim() === "") return rule.fallback;
  const n = Number(text);
  return Number.isFinite(n) && n >= rule.min && n <= rule.max ? n : rule.fallback;
}

export const clampWidth = (rule: WidthRule, w: number) => Math.round(Math.min(rule.max, Math.max(rule.min, w)));

export function readWidth(rule: WidthRule): number {
  return parseWidth(rule, read(rule.key));
}

export function storeWidth(rule: WidthRule, w: number): number {
  const v = clampWidth(rule, w);
  write(rule.key, String(v));
  return v;
}

export interface Panels {
  left: boolean;
  right: boolean;
}

export function parsePanels(text: string | null): Panels {
  const shown: Panels = { left: true, right: true };
  if (text === null) return shown;
  try {
    const v = JSON.parse(text);
    if (v && typeof v === "object") {
      if (typeof v.left === "boolean") shown.left = v.left;
      if (typeof v.right === "boolean") shown.right = v.right;
    }
  } catch {
    // unreadable: both shown
  }
  return shown;
}

export const readPanels = () => parsePanels(read(KEYS.panels));
export const storePanels = (p: Panels) => write(KEYS.panels, JSON.stringify({ left: p.left, right: p.right }));

export const readWatchLive = () => read(KEYS.watchLive) === "1";
export const storeWatchLive = (on: boolean) => write(KEYS.watchLive, on ? "1" : "0");
