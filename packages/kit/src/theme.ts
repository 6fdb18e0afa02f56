// Themes: the colour roles and fonts every kit component draws with.
// A scene's "theme" names colours (or a preset); the brand document gives
// the roles behind "brand.<role>"; the result is one flat record.
import { contrast, fromHsl, hsl, mix, on, shade } from "./color";

export interface T {
  name: string;
  bg: string; // ground
  fg: string; // text
  sub: string; // secondary text
  accent: string;
  a2: string;
  a3: string;
  deep: string; // a dark tone of the accent, for shaded faces
  light: string; // a pale tone of the accent, for tints
  head: string; // headline font family
  text: string; // body font family
  roles: Record<string, string>; // the brand's colours by role
  shadow?: Record<string, unknown>; // the design's drop shadow, cast by its top layers
}

export const HEAD_FAMILY = "Stack Sans Headline";
export const TEXT_FAMILY = "Switzer";
const FALLBACK = "ui-sans-serif, system-ui, sans-serif";

const q = (f: string) => (/^[\w-]+$/.test(f) ? f : `"${f.replace(/["\\]/g, "")}"`);

// HEAD, TEXT and MONO are the default font stacks.
export const HEAD = `${q(HEAD_FAMILY)}, ${FALLBACK}`;
export const TEXT = `${q(TEXT_FAMILY)}, ${FALLBACK}`;
export const MONO = "ui-monospace, SFMono-Regular, Menlo, monospace";

// head and text give a theme's font stacks.
export function head(t?: Partial<T>): string {
  return t?.head ? `${q(t.head)}, ${FALLBACK}` : HEAD;
}
export function text(t?: Partial<T>): string {
  return t?.text ? `${q(t.text)}, ${FALLBACK}` : TEXT;
}

// SIZE is the type scale for a 1080-wide poster; PAD the side margin.
export const SIZE = { hero: 180, h1: 120, h2: 80, h3: 56, sub: 40, body: 32, small: 24, caption: 20 } as const;
export const PAD = 84;

type Seed = { bg: string; fg: string; accent: string; a2?: string; a3?: string };

function build(name: string, s: Seed, roles: Record<string, string> = {}, fonts: Partial<Pick<T, "head" | "text">> = {}): T {
  const [h, sat, l] = hsl(s.accent);
  return {
    name,
    bg: s.bg,
    fg: s.fg,
    sub: mix(s.fg, s.bg, 0.38),
    accent: s.accent,
    a2: s.a2 ?? fromHsl(h + 150, Math.min(0.85, sat + 0.1), Math.min(0.6, Math.max(0.35, l))),
    a3: s.a3 ?? fromHsl(h + 45, Math.min(0.9, sat), Math.min(0.7, l + 0.1)),
    deep: shade(s.accent, -0.45),
    light: mix(s.accent, "#ffffff", 0.78),
    head: fonts.head ?? HEAD_FAMILY,
    text: fonts.text ?? TEXT_FAMILY,
    roles: { paper: s.bg, ink: s.fg, accent: s.accent, ...roles },
  };
}

const SEEDS: Record<string, Seed> = {
  paper: { bg: "#f4f1ea", fg: "#161616", accent: "#ff5a36", a2: "#2f5bff" },
  ink: { bg: "#111111", fg: "#f5f3ee", accent: "#ffd23f", a2: "#7a5cff" },
  citrus: { bg: "#fff4c2", fg: "#1d1a05", accent: "#ff7a00", a2: "#2c9c52" },
  ocean: { bg: "#0c2d48", fg: "#f0f7ff", accent: "#38d3c6", a2: "#ffb547" },
  forest: { bg: "#e7efe4", fg: "#142a1c", accent: "#2f7d4a", a2: "#e0a526" },
  sunset: { bg: "#ffe1cf", fg: "#2b1020", accent: "#e8475f", a2: "#6c3bd1" },
  mono: { bg: "#ffffff", fg: "#0a0a0a", accent: "#0a0a0a", a2: "#8a8a8a" },
  candy: { bg: "#ffd6ec", fg: "#2a0b2a", accent: "#7b2cff", a2: "#00b3a4" },
  night: { bg: "#0b1020", fg: "#e9ecff", accent: "#6d7cff", a2: "#ff5fa2" },
  clay: { bg: "#efe3d3", fg: "#3b2418", accent: "#c2552d", a2: "#3f6e74" },
  electric: { bg: "#1a1aff", fg: "#ffffff", accent: "#d4ff3a", a2: "#ff4fd8" },
  mint: { bg: "#dff7ec", fg: "#0d2b22", accent: "#00a36c", a2: "#ff6b4a" },
};

// THEMES holds the named theme presets a scene's theme may pick.
export const THEMES: Readonly<Record<string, T>> = Object.fromEntries(
  Object.entries(SEEDS).map(([k, s]) => [k, build(k, s)]),
);

// LOOKS: the twelve named photo looks as recipe steps for photo().
const LOOK_NAMES = [
  "film-warm", "film-cool", "matte", "teal-orange", "high-key", "low-key",
  "mono-silver", "mono-warm", "riso", "faded", "punchy", "night",
] as const;
export const LOOKS: Readonly<Record<(typeof LOOK_NAMES)[number], { type: "look"; name: string }>> = Object.fromEntries(
  LOOK_NAMES.map((n) => [n, { type: "look" as const, name: n }]),
) as any;

const isHex = (v: unknown): boolean => typeof v === "string" && /^#[0-9a-f]{3,8}$/i.test(v);

// theme makes a full theme from a preset name and/or colours over it.
export function theme(base: string | Partial<T> = "paper", over: Partial<T> = {}): T {
  const start = typeof base === "string" ? THEMES[base] ?? THEMES.paper : theme(base.name ?? "paper", base);
  const seed: Seed = {
    bg: over.bg ?? start.bg,
    fg: over.fg ?? start.fg,
    accent: over.accent ?? start.accent,
    a2: over.a2 ?? (over.accent ? undefined : start.a2),
    a3: over.a3 ?? (over.accent ? undefined : start.a3),
  };
  const t = build(over.name ?? start.name, seed, { ...start.roles, ...(over.roles ?? {}) }, {
    head: over.head ?? start.head,
    text: over.text ?? start.text,
  });
  if (over.sub) t.sub = over.sub;
  if (over.deep) t.deep = over.deep;
  if (over.light) t.light = over.light;
  return t;
}

function brandRoles(brand: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  const b = brand as any;
  if (b && typeof b === "object" && b.colors && typeof b.colors === "object") {
    for (const [k, v] of Object.entries(b.colors)) if (isHex(v)) out[k] = (v as string).toLowerCase();
  }
  return out;
}

function brandFont(brand: unknown, slot: string): string | undefined {
  const f = (brand as any)?.fonts?.[slot]?.family;
  return typeof f === "string" && f.trim() ? f.trim() : undefined;
}

// themeFromBrand makes the theme of a brand document: paper, ink and
// accent roles, the second and third accents, and the head and text fonts.
export function themeFromBrand(brand: unknown): T {
  const roles = brandRoles(brand);
  const p = THEMES.paper;
  const t = theme("paper", {
    name: "brand",
    bg: roles.paper ?? p.bg,
    fg: roles.ink ?? p.fg,
    accent: roles.accent ?? p.accent,
    a2: roles.accent2 ?? roles.secondary,
    a3: roles.accent3,
    roles,
    head: brandFont(brand, "head"),
    text: brandFont(brand, "text"),
  });
  return t;
}

// role resolves a colour text against a theme: "brand.<role>" or a bare
// role name gives the brand's colour, a theme key ("accent", "bg") its
// value; anything else is returned unchanged.
export function role(v: unknown, t: T, fallback = t.fg): string {
  if (typeof v !== "string" || !v) return fallback;
  const name = v.startsWith("brand.") ? v.slice(6) : v;
  if (isHex(v)) return v;
  if (name in t.roles) return t.roles[name];
  const keys: Record<string, keyof T> = { paper: "bg", ground: "bg", ink: "fg", accent2: "a2", accent3: "a3" };
  const k = keys[name] ?? (name as keyof T);
  if (["bg", "fg", "sub", "accent", "a2", "a3", "deep", "light"].includes(k)) return t[k] as string;
  return v.startsWith("brand.") ? fallback : v;
}

// themeOf makes the theme of a scene: its "theme" object (a "preset" and
// colours "ground", "fg", "accent", "accent2", each "#hex", "brand.<role>"
// or a bare role, and the design's "shadow") over the brand's theme.
export function themeOf(sceneTheme?: unknown, brand?: unknown): T {
  const fromBrand = themeFromBrand(brand);
  const st = (sceneTheme && typeof sceneTheme === "object" ? sceneTheme : {}) as Record<string, unknown>;
  const preset = typeof st.preset === "string" && THEMES[st.preset] ? THEMES[st.preset] : null;
  const base = preset ? theme(preset.name, { roles: { ...preset.roles, ...fromBrand.roles }, head: fromBrand.head, text: fromBrand.text }) : fromBrand;
  const pick = (k: string) => (typeof st[k] === "string" && st[k] ? role(st[k], base, "") || undefined : undefined);
  const over: Partial<T> = {};
  const bg = pick("ground");
  const fg = pick("fg");
  const accent = pick("accent");
  const a2 = pick("accent2");
  if (bg && !(preset && st.ground === "brand.paper")) over.bg = bg;
  if (fg && !(preset && st.fg === "brand.ink")) over.fg = fg;
  if (accent && !(preset && st.accent === "brand.accent")) over.accent = accent;
  if (a2) over.a2 = a2;
  const out = Object.keys(over).length ? theme(base, { ...over, roles: base.roles, head: base.head, text: base.text, name: base.name }) : base;
  const shadow = st.shadow;
  return shadow && typeof shadow === "object" && !Array.isArray(shadow) ? { ...out, shadow: shadow as Record<string, unknown> } : out;
}

// paper and ink: a theme's ground and text colours.
export const paper = (t: T = THEMES.paper) => t.bg;
export const ink = (t: T = THEMES.paper) => t.fg;

// accentOn gives the theme's accent when it reads on the background, or a
// shade of it that does (at least 3:1, the large-text level).
export function accentOn(t: T, bg: string = t.bg): string {
  let c = t.accent;
  const dir = on(bg) === "#111111" ? -1 : 1;
  for (let i = 0; i < 8 && contrast(c, bg) < 3; i++) c = shade(c, dir * 0.15);
  return c;
}

export const DEFAULT_THEME = THEMES.paper;

// themeProp: the theme a component was given (scene layers get "theme",
// code layers pass "t"), or the default.
export function themeProp(p: Record<string, any>): T {
  const x = (p.theme ?? p.t) as T | undefined;
  return x && typeof x === "object" && typeof x.bg === "string" && x.roles ? x : DEFAULT_THEME;
}
