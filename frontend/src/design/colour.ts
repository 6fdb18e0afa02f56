// Colours on the panels: scene values are "#rrggbb" texts or brand tokens
// "brand.<role>"; the pickers normalise what is typed and remember what
// was picked.
import type { Swatch } from "../bridge/types";
import { KEYS } from "./storage";

export const RECENT_MAX = 12;
const TOKEN = "brand.";

// normalHex answers "#rrggbb" in lower case for three or six hex digits
// with or without "#", else null.
export function normalHex(text: string): string | null {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const h = m[1].toLowerCase();
  return "#" + (h.length === 3 ? [...h].map((c) => c + c).join("") : h);
}

export const isToken = (v: unknown): v is string => typeof v === "string" && v.startsWith(TOKEN) && v.length > TOKEN.length;
export const tokenOf = (role: string): string => TOKEN + role;

// shownColour is the colour a scene value draws with: a token shows its
// role's current colour; an unknown role or a bad value shows nothing.
export function shownColour(value: unknown, colors: readonly Swatch[]): string | null {
  if (isToken(value)) {
    const role = value.slice(TOKEN.length);
    const hit = colors.find((c) => c.role === role);
    return hit ? normalHex(hit.hex) : null;
  }
  return typeof value === "string" ? normalHex(value) : null;
}

// brandRoleFor names the brand role holding exactly this colour, if any.
export function brandRoleFor(hex: string, colors: readonly Swatch[]): string | null {
  const want = normalHex(hex);
  if (!want) return null;
  return colors.find((c) => normalHex(c.hex) === want)?.role ?? null;
}

// firstFreeRole: "colour1", "colour2", … the first not taken by a role.
export function firstFreeRole(colors: readonly Swatch[]): string {
  const taken = new Set(colors.map((c) => c.role));
  let n = 1;
  while (taken.has(`colour${n}`)) n++;
  return `colour${n}`;
}

// roleTitle: "accent_2" -> "Accent 2".
export function roleTitle(role: string): string {
  const words = role.replace(/[_-]/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// withRecent puts a picked colour first, once, keeping the newest twelve.
export function withRecent(recent: readonly string[], picked: string): string[] {
  const hex = normalHex(picked);
  if (!hex) return [...recent];
  return [hex, ...recent.filter((c) => c !== hex)].slice(0, RECENT_MAX);
}

export function readRecent(): string[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(KEYS.recentColors) ?? "[]");
    if (!Array.isArray(v)) return [];
    return v.map((c) => (typeof c === "string" ? normalHex(c) : null)).filter((c): c is string => !!c).slice(0, RECENT_MAX);
  } catch {
    return [];
  }
}

export function rememberColour(hex: string): string[] {
  const next = withRecent(readRecent(), hex);
  try {
    localStorage.setItem(KEYS.recentColors, JSON.stringify(next));
  } catch {
    // storage off: recent colours last for this page only
  }
  return next;
}

// Hue (0..360), saturation and value (0..1) of a "#rrggbb" colour, for the
// picker's field and hue strip.
export interface Hsv {
  h: number;
  s: number;
  v: number;
}

export function hexToHsv(hex: string): Hsv {
  const n = normalHex(hex) ?? "#000000";
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(n.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d) h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return { h: (h * 60 + 360) % 360, s: max ? d / max : 0, v: max };
}

export function hsvToHex({ h, s, v }: Hsv): string {
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    const c = v - v * s * Math.max(0, Math.min(k, 4 - k, 1));
    return Math.round(Math.min(1, Math.max(0, c)) * 255)
      .toString(16)
      .padStart(2, "0");
  };
  return `#${f(5)}${f(3)}${f(1)}`;
}
