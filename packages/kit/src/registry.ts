import type { ComponentType } from "react";

// One kit layer type: its component, its default props, and whether it
// draws SVG (then it is placed inside an SVG frame).
export interface KitEntry {
  component: ComponentType<any>;
  defaults: Record<string, unknown>;
  svg?: boolean;
}

// REGISTRY maps a kit name ("Headline" for "kit:Headline") to its entry.
export const REGISTRY: Record<string, KitEntry> = {};

export function registerKit(name: string, entry: KitEntry): void {
  REGISTRY[name] = entry;
}

// Kit types that draw SVG and so get an SVG frame around them.
export const SVG_KITS: ReadonlySet<string> = new Set([
  "Extrude", "IsoBox", "Coin", "CoinStack", "Receipt", "Phone", "Spark", "Bars", "Ring",
]);
