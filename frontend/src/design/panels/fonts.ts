// Brand fonts: the picker's filter over the web-font families, and the
// line that tells the state of a slot's font.
import type { Brand, BrandFont, Family } from "../../bridge/types";

export const PICKER_MAX = 60;

// filterFamilies: families starting with the search first, then those
// containing it in the family or the category; at most 60.
export function filterFamilies(families: readonly Family[], search: string): Family[] {
  const q = search.trim().toLowerCase();
  if (!q) return families.slice(0, PICKER_MAX);
  const first: Family[] = [];
  const then: Family[] = [];
  for (const f of families) {
    const name = f.family.toLowerCase();
    if (name.startsWith(q)) first.push(f);
    else if (name.includes(q) || f.category.toLowerCase().includes(q)) then.push(f);
  }
  return [...first, ...then].slice(0, PICKER_MAX);
}

// offersTyped: the "Use “<text>”" entry shows when no family is the search.
export function offersTyped(families: readonly Family[], search: string): boolean {
  const q = search.trim().toLowerCase();
  return !!q && !families.some((f) => f.family.toLowerCase() === q);
}

export function fontState(font: BrandFont | undefined, setting: boolean): string {
  if (setting) return "Installing from Google Fonts";
  if (!font?.family) return "Not set";
  if (font.status === "pending") return "Will download when online";
  if (font.status === "missing") return "Not on Google Fonts. Upload the font files";
  if (font.source === "app") return "Built into Lumarel";
  if (font.source === "upload") {
    const n = font.files?.length ?? 0;
    return `Uploaded, ${n} ${n === 1 ? "file" : "files"}`;
  }
  if (font.source === "google") return "Google Fonts";
  return "Installing";
}

export const SANS = `system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif`;

export const fontStack = (family: string): string => `"${family.replace(/["\\]/g, "")}", ${SANS}`;

// brandFamilies: the families of the brand's font slots, heading first,
// each once.
export function brandFamilies(brand: Pick<Brand, "fonts"> | null): string[] {
  const out: string[] = [];
  for (const slot of ["head", "text", "accent"] as const) {
    const f = brand?.fonts?.[slot]?.family?.trim();
    if (f && !out.some((o) => o.toLowerCase() === f.toLowerCase())) out.push(f);
  }
  return out;
}
