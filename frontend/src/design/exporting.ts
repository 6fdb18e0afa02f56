// The export's texts and its progress easing, shared by the export dialog
// and the design tab's export section.
import type { Design } from "../bridge/types";

export const SCALES = [1, 2, 3, 4] as const;
export const FORMATS = [
  { value: "png", label: "PNG" },
  { value: "jpg", label: "JPG" },
  { value: "pdf", label: "PDF" },
] as const;
export type ExportFormat = (typeof FORMATS)[number]["value"];
export const DEFAULT_SCALE = 2;
export const DEFAULT_FORMAT: ExportFormat = "png";

const frames = (d: Pick<Design, "frames">) => (d.frames > 1 ? d.frames : 1);

export function exportDescription(d: Pick<Design, "name" | "frames">): string {
  return frames(d) > 1 ? `${d.name}, ${frames(d)} frames` : d.name;
}

// outputLine is what an export writes: one picture per frame, or for a PDF
// one page as wide as all frames together.
export function outputLine(d: Pick<Design, "width" | "height" | "frames">, scale: number, format: string): string {
  const n = frames(d);
  if (format === "pdf") return `${d.width * n * scale} × ${d.height * scale}px`;
  const size = `${d.width * scale} × ${d.height * scale}px`;
  return n > 1 ? `${size}, ${n} files` : size;
}

// Progress: the shown value moves a share of the way to its goal at every
// tick; the goal is 100 once the export said so, else it creeps on but
// stays at most 92.
export const TICK_MS = 60;
export const START = 4;
const SHARE = 0.12;
const CREEP = 0.35;
export const CAP = 92;

export function goal(target: number, shown: number): number {
  if (target >= 100) return 100;
  return Math.min(CAP, Math.max(target, shown + CREEP));
}

export function step(shown: number, target: number): number {
  return shown + (goal(target, shown) - shown) * SHARE;
}

export const percent = (shown: number) => Math.min(100, Math.round(shown));

export const BANTER_MS = 2800;

export const BANTER = [
  "Who said the designer era is over? We said it's time for Lumarel by Ondrel.",
  "Polishing every pixel like it owes us money.",
  "Your poster is getting its red carpet moment.",
  "Kerning the letters so your aunt doesn't notice. She always notices.",
  "Teaching the colours to stay inside the lines.",
  "Making it look like it took three weeks.",
  "The printer at the shop is going to love this one.",
  "Adding the secret ingredient: taste.",
  "Hold on, the shadows are doing their makeup.",
  "Pixels lining up. No pushing, there's room for everyone.",
  "This one deserves a frame. Maybe two.",
  "Turning coffee into a poster. Mostly the poster part.",
  "Somewhere a stock template is feeling very nervous.",
  "Rendering at full size, because your brand isn't small.",
  "Almost there. Good design takes a few more seconds.",
  "Your followers aren't ready for this.",
] as const;

// shuffled gives the lines in a random order (Fisher–Yates).
export function shuffled<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}
