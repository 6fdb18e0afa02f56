// Canvas formats of a new project and of a new design.

export interface Preset {
  format: string;
  label: string;
  width: number;
  height: number;
}

// A new project's formats, in the order they are offered; the custom one's
// size is only where the fields start.
export const PRESETS: readonly Preset[] = [
  { format: "feed", label: "Instagram feed", width: 1080, height: 1440 },
  { format: "square", label: "Square", width: 1080, height: 1080 },
  { format: "story", label: "Story", width: 1080, height: 1920 },
  { format: "linkedin", label: "LinkedIn", width: 1080, height: 1350 },
  { format: "a4", label: "A4", width: 2480, height: 3508 },
  { format: "custom", label: "Custom", width: 1200, height: 1200 },
];

// A new design may also be a carousel, offered before the custom size.
export const DESIGN_PRESETS: readonly Preset[] = [
  ...PRESETS.slice(0, -1),
  { format: "carousel", label: "Carousel", width: 1080, height: 1440 },
  PRESETS[PRESETS.length - 1],
];

export function formatLabel(format: string): string {
  return DESIGN_PRESETS.find((p) => p.format === format)?.label ?? "Custom";
}

export function sizeText(width: number, height: number): string {
  return `${width} x ${height}`;
}

// The sides a canvas may have, in pixels.
export const MIN_SIDE = 16;
export const MAX_SIDE = 8000;
export const SIDE_RULE = "Each side between 16 and 8000 px.";

// sideOk tells whether a side typed as digits is a whole number in range.
export function sideOk(text: string): boolean {
  if (!/^\d+$/.test(text)) return false;
  const n = Number(text);
  return n >= MIN_SIDE && n <= MAX_SIDE;
}
