// Colour arithmetic on "#rgb", "#rrggbb" and "#rrggbbaa" texts. Anything
// else (CSS names, gradients) passes through the mixing helpers unchanged
// or is mixed by the browser with color-mix().

export type RGBA = [number, number, number, number];

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

export function parseHex(c: string): RGBA | null {
  const m = HEX.exec(typeof c === "string" ? c.trim() : "");
  if (!m) return null;
  let h = m[1];
  if (h.length <= 4) h = [...h].map((x) => x + x).join("");
  const v = (i: number) => parseInt(h.slice(i, i + 2), 16);
  return [v(0), v(2), v(4), h.length === 8 ? v(6) / 255 : 1];
}

const hex2 = (v: number) => Math.round(Math.max(0, Math.min(255, v))).toString(16).padStart(2, "0");

export function toHex([r, g, b, a]: RGBA): string {
  const base = `#${hex2(r)}${hex2(g)}${hex2(b)}`;
  return a >= 1 ? base : base + hex2(a * 255);
}

// lum is the relative luminance (0 black to 1 white) of a colour; text
// that is not a hex colour counts as mid grey.
export function lum(c: string): number {
  const p = parseHex(c);
  if (!p) return 0.5;
  const ch = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * ch(p[0]) + 0.7152 * ch(p[1]) + 0.0722 * ch(p[2]);
}

// contrast is the contrast ratio (1 to 21) of two colours.
export function contrast(a: string, b: string): number {
  const la = lum(a);
  const lb = lum(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// mix blends a toward b by t (0 gives a, 1 gives b).
export function mix(a: string, b: string, t: number): string {
  const pa = parseHex(a);
  const pb = parseHex(b);
  t = Math.max(0, Math.min(1, t));
  if (!pa || !pb) return `color-mix(in srgb, ${a} ${Math.round((1 - t) * 100)}%, ${b})`;
  return toHex([0, 1, 2, 3].map((i) => pa[i] + (pb[i] - pa[i]) * t) as RGBA);
}

// shade darkens (negative amount) toward black or lightens (positive)
// toward white.
export function shade(c: string, amount: number): string {
  return amount < 0 ? mix(c, "#000000", -amount) : mix(c, "#ffffff", amount);
}

// withAlpha gives the colour at the given opacity.
export function withAlpha(c: string, a: number): string {
  const p = parseHex(c);
  a = Math.max(0, Math.min(1, a));
  if (!p) return `color-mix(in srgb, ${c} ${Math.round(a * 100)}%, transparent)`;
  return toHex([p[0], p[1], p[2], p[3] * a]);
}

// on picks the more readable of two text colours for a background.
export function on(bg: string, dark = "#111111", light = "#ffffff"): string {
  return contrast(bg, dark) >= contrast(bg, light) ? dark : light;
}

export function hsl(c: string): [number, number, number] {
  const p = parseHex(c) ?? [128, 128, 128, 1];
  const r = p[0] / 255, g = p[1] / 255, b = p[2] / 255;
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [h * 60, s, l];
}

export function fromHsl(h: number, s: number, l: number): string {
  h = ((h % 360) + 360) % 360;
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  return toHex([(r + m) * 255, (g + m) * 255, (b + m) * 255, 1]);
}
