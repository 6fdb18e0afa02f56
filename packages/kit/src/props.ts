// File and colour props of kit and code layers.
import { url } from "./files";
import { REGISTRY } from "./registry";
import { resolveColor, type BrandColors } from "@lumarel/tokens";

const FILE_PROPS = ["src", "photo", "cutout", "logo"];
const COLOR_PROPS = ["color", "accent", "bg", "markColor", "fill", "stroke"];

export function resolveProps(props: Record<string, unknown>, base: string, colors: BrandColors): Record<string, unknown> {
  const out: Record<string, unknown> = { ...props };
  for (const k of FILE_PROPS) if (typeof out[k] === "string" && out[k]) out[k] = url(out[k] as string, base);
  for (const k of COLOR_PROPS) if (typeof out[k] === "string") out[k] = resolveColor(out[k] as string, colors);
  if (Array.isArray(out.people)) {
    out.people = out.people.map((p) => {
      if (p && typeof p === "object" && !Array.isArray(p) && typeof (p as any).photo === "string" && (p as any).photo) {
        return { ...p, photo: url((p as any).photo, base) };
      }
      return p;
    });
  }
  return out;
}

// resolveRecipe turns brand roles named by string values of a treatment
// recipe into colours.
export function resolveRecipe(v: unknown, colors: BrandColors): unknown {
  if (typeof v === "string") return resolveColor(v, colors);
  if (Array.isArray(v)) return v.map((x) => resolveRecipe(x, colors));
  if (v && typeof v === "object") {
    const o: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v)) o[k] = resolveRecipe(x, colors);
    return o;
  }
  return v;
}

// The design tab's look keys and the prop each kit type draws them from:
// a shape's colour is its "fill", a text's background its "bg". null: the
// type draws nothing from that key, so the page does not offer it.
export type LookKey = "color" | "background" | "font" | "size" | "weight" | "align";

export const TEXT_KINDS: ReadonlySet<string> = new Set(["Headline", "Sub", "Eyebrow", "Body", "Stat", "Price", "List", "Rich", "Marker"]);

export function lookProp(type: string, key: LookKey): string | null {
  if (type.startsWith("code:")) return key === "background" ? "bg" : key;
  if (!type.startsWith("kit:")) return null;
  const name = type.slice(4);
  const entry = Object.prototype.hasOwnProperty.call(REGISTRY, name) ? REGISTRY[name] : undefined;
  if (!entry) return null;
  const text = TEXT_KINDS.has(name);
  const has = (k: string) => k in entry.defaults;
  switch (key) {
    case "color":
      return has("fill") && !has("color") ? "fill" : "color";
    case "background":
      return text || has("bg") ? "bg" : null;
    case "size":
      return text || has("size") ? "size" : null;
    default:
      return text ? key : null;
  }
}
