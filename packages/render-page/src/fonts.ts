// App and brand fonts: TrueType copies for the vector module, @font-face
// rules for the browser.
import { url } from "@lumarel/kit";
import { APP_FONTS } from "@lumarel/tokens";

export interface FontFile {
  file: string;
  weight: number;
  style: string;
  unicodeRange: string;
}

export interface BrandSlot {
  family: string;
  source: string;
  files: FontFile[];
}

function obj(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// brandSlots reads the brand's font slots that the page must load itself:
// those with a family and a source other than "app".
export function brandSlots(brand: unknown): BrandSlot[] {
  if (!obj(brand) || !obj(brand.fonts)) return [];
  const out: BrandSlot[] = [];
  for (const v of Object.values(brand.fonts)) {
    if (!obj(v)) continue;
    const family = typeof v.family === "string" ? v.family.trim() : "";
    const source = typeof v.source === "string" ? v.source : "";
    if (!family || source === "app") continue;
    const files: FontFile[] = [];
    for (const f of Array.isArray(v.files) ? v.files : []) {
      if (!obj(f) || typeof f.file !== "string" || !f.file) continue;
      files.push({
        file: f.file,
        weight: typeof f.weight === "number" && f.weight > 0 ? f.weight : 400,
        style: typeof f.style === "string" && f.style ? f.style : "normal",
        unicodeRange: typeof f.unicodeRange === "string" ? f.unicodeRange : "",
      });
    }
    out.push({ family, source, files });
  }
  return out;
}

// pickFiles keeps one normal-style file per weight; a "-latin." file wins a
// tie, otherwise the first one listed.
export function pickFiles(files: FontFile[]): FontFile[] {
  const byWeight = new Map<number, FontFile>();
  for (const f of files) {
    if (f.style !== "normal") continue;
    const cur = byWeight.get(f.weight);
    if (!cur || (!cur.file.includes("-latin.") && f.file.includes("-latin."))) byWeight.set(f.weight, f);
  }
  return [...byWeight.values()].sort((a, b) => a.weight - b.weight);
}

// bareWeight: the weight registered under the bare family name.
export function bareWeight(weights: number[]): number | undefined {
  let best: number | undefined;
  for (const w of weights) if (best === undefined || Math.abs(w - 450) < Math.abs(best - 450)) best = w;
  return best;
}

export function fontFormat(file: string): string {
  const ext = file.toLowerCase().replace(/^.*(\.[^./]+)$/, "$1");
  switch (ext) {
    case ".woff2":
      return "woff2";
    case ".woff":
      return "woff";
    case ".ttf":
      return "truetype";
    case ".otf":
      return "opentype";
  }
  return "";
}

export function ttfAddress(address: string): string {
  if (!/\.woff2(?:$|\?)/i.test(address)) return address;
  return address + (address.includes("?") ? "&" : "?") + "ttf=1";
}

const cssString = (s: string) => `"${s.replace(/[\\"]/g, "\\$&").replace(/[\r\n\f]/g, " ")}"`;

export function fontFaceRules(slots: BrandSlot[], base: string): string {
  const rules: string[] = [];
  for (const s of slots) {
    for (const f of s.files) {
      const fmt = fontFormat(f.file);
      let r = `@font-face{font-family:${cssString(s.family)};src:url(${cssString(url(f.file, base))})`;
      if (fmt) r += ` format("${fmt}")`;
      r += `;font-weight:${f.weight};font-style:${f.style.replace(/[^a-z0-9 -]/gi, "")};font-display:block`;
      if (f.unicodeRange) r += `;unicode-range:${f.unicodeRange.replace(/[^0-9a-fA-F?uU+, -]/g, "")}`;
      rules.push(r + "}");
    }
  }
  return rules.join("\n");
}

type Register = (name: string, ttf: Uint8Array) => boolean;

async function fetchBytes(address: string): Promise<Uint8Array | null> {
  try {
    const res = await fetch(address);
    if (!res.ok) return null;
    return new Uint8Array(await res.arrayBuffer());
  } catch {
    return null;
  }
}

// registerFonts hands every app and brand font to the vector module as
// TrueType; failed fetches are skipped.
export async function registerFonts(register: Register, slots: BrandSlot[], base: string): Promise<void> {
  await Promise.all([registerAppFonts(register), registerBrandFonts(register, slots, base)]);
}

export async function registerAppFonts(register: Register): Promise<void> {
  const jobs: Promise<void>[] = [];
  for (const f of APP_FONTS) {
    jobs.push(
      fetchBytes(`fonts/${f.file}?ttf=1`).then((b) => {
        if (!b) return;
        register(`${f.family} ${f.weight}`, b);
        if (f.weight === 400) register(f.family, b);
      }),
    );
  }
  await Promise.all(jobs);
}

export async function registerBrandFonts(register: Register, slots: BrandSlot[], base: string): Promise<void> {
  const jobs: Promise<void>[] = [];
  for (const s of slots) {
    const files = pickFiles(s.files);
    const bare = bareWeight(files.map((f) => f.weight));
    for (const f of files) {
      jobs.push(
        fetchBytes(ttfAddress(url(f.file, base))).then((b) => {
          if (!b) return;
          register(`${s.family} ${f.weight}`, b);
          if (f.weight === bare) register(s.family, b);
        }),
      );
    }
  }
  await Promise.all(jobs);
}

// preloadAppFaces starts the browser's own loading of the app fonts at
// once, so that it runs alongside the vector work instead of after the
// first drawing asks for them.
export function preloadAppFaces(): void {
  try {
    for (const f of APP_FONTS) void document.fonts.load(`${f.weight} 16px "${f.family}"`).catch(() => {});
  } catch {
    // no font loading interface: the drawing loads them itself
  }
}
