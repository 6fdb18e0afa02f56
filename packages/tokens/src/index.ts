// Design tokens shared by the render page and the kit: the app fonts, the
// fallback stack and the colour roles a theme resolves.

export interface AppFont {
  family: string;
  weight: number;
  file: string;
}

// The app fonts served by the render page under "fonts/".
export const APP_FONTS: readonly AppFont[] = [
  { family: "Switzer", weight: 400, file: "Switzer-400.woff2" },
  { family: "Switzer", weight: 500, file: "Switzer-500.woff2" },
  { family: "Switzer", weight: 600, file: "Switzer-600.woff2" },
  { family: "Switzer", weight: 700, file: "Switzer-700.woff2" },
  { family: "Switzer", weight: 800, file: "Switzer-800.woff2" },
  { family: "Switzer", weight: 900, file: "Switzer-900.woff2" },
  { family: "Stack Sans Headline", weight: 400, file: "StackSansHeadline-400.woff2" },
  { family: "Stack Sans Headline", weight: 500, file: "StackSansHeadline-500.woff2" },
  { family: "Stack Sans Headline", weight: 600, file: "StackSansHeadline-600.woff2" },
  { family: "Stack Sans Headline", weight: 700, file: "StackSansHeadline-700.woff2" },
];

export const FALLBACK_STACK = "ui-sans-serif, system-ui, sans-serif";

export const BODY_FONT = "Switzer";
export const HEAD_FONT = "Stack Sans Headline";

// Colours used when neither the scene nor the brand names one.
export const DEFAULT_COLORS: Readonly<Record<string, string>> = {
  paper: "#f4f1ea",
  ink: "#161616",
  accent: "#ff5a36",
  accent2: "#2f5bff",
};

export interface Theme {
  ground: string;
  fg: string;
  accent: string;
  accent2: string;
  preset: string;
}

export type BrandColors = Record<string, string>;

const HEX = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

// resolveColor turns "brand.<role>" (or, where bare is set, a bare role
// name) into the brand's colour; anything else passes through unchanged.
export function resolveColor(v: string, colors: BrandColors, bare = false): string {
  if (v.startsWith("brand.")) {
    const role = v.slice(6);
    return colors[role] ?? DEFAULT_COLORS[role] ?? v;
  }
  if (bare && !HEX.test(v) && (v in colors || v in DEFAULT_COLORS)) {
    return colors[v] ?? DEFAULT_COLORS[v];
  }
  return v;
}

// themeFrom turns a scene's theme object into colours.
export function themeFrom(t: Record<string, unknown> | undefined, colors: BrandColors): Theme {
  const pick = (k: string, def: string) => {
    const v = t && typeof t[k] === "string" ? (t[k] as string) : def;
    return resolveColor(v, colors, true);
  };
  return {
    ground: pick("ground", "brand.paper"),
    fg: pick("fg", "brand.ink"),
    accent: pick("accent", "brand.accent"),
    accent2: pick("accent2", "brand.accent2"),
    preset: t && typeof t.preset === "string" ? (t.preset as string) : "",
  };
}
