// Colours on the panels: scene values are "#rrggbb" texts or brand tokens
// "brand.<role>"; the pickers normalise what is typed and remember what
// was picked.
import type { Swatch } from "../../bridge/types";
import { KEYS } from "../storage";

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
