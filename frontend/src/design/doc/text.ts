// Typed text saved as scene edits, through the design's edit queue.
import { findLayer } from "@lumarel/scene";

import type { Op, Scene } from "../../bridge/types";
import { edit } from "./queue";

// partHTML is typed plain text as a part's HTML: the render page reads a
// part's text as HTML, so what was typed is escaped and line breaks kept.
export function partHTML(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\r\n|\r|\n/g, "<br>");
}

const lines = (text: string) => text.split(/\r\n|\r|\n/).map((l) => l.trim());

// The signs a price may show before or after its amount.
const SIGNS = /^[\s€$£¥₹₽₴]+|[\s€$£¥₹₽₴]+$/g;

// withoutCurrency takes the shown currency off a typed price.
function withoutCurrency(line: string, currency: string): string {
  let s = line.trim();
  const c = currency.trim();
  if (c && s.startsWith(c)) s = s.slice(c.length);
  if (c && s.endsWith(c)) s = s.slice(0, -c.length);
  if (c === "PLN" && s.endsWith("zł")) s = s.slice(0, -2);
  if (c === "CHF" && s.startsWith("CHF")) s = s.slice(3);
  return s.replace(SIGNS, "");
}

// typedProps: the props that show what was typed into a kit layer, for
// the types that draw their words from fields of their own rather than
// from "text" (the editor shows them as one line each).
export function typedProps(type: string, props: Record<string, unknown>, text: string): Record<string, unknown> {
  switch (type) {
    case "kit:Stat": {
      const [value = "", ...rest] = lines(text);
      return { value, label: rest.filter(Boolean).join(" ") };
    }
    case "kit:Price": {
      const shown = lines(text).filter(Boolean);
      const currency = typeof props.currency === "string" ? props.currency : "";
      const amount = withoutCurrency(shown[shown.length - 1] ?? "", currency);
      // An old price is the line above the amount.
      if (shown.length > 1) return { amount, was: withoutCurrency(shown[0], currency) };
      return { amount };
    }
    case "kit:List":
      return { items: lines(text).filter(Boolean) };
    default:
      return { text };
  }
}

// textOps saves typed text: a scene layer's text (or the fields its type
// draws), or a part's text.
export function textOps(scene: Scene, id: string, text: string): Op[] {
  const layer = findLayer(scene.layers, id);
  if (layer) {
    const props = layer.props && typeof layer.props === "object" ? (layer.props as Record<string, unknown>) : {};
    return [{ op: "patch", id, patch: { props: typedProps(String(layer.type ?? ""), props, text) } }];
  }
  return [{ op: "part", id, patch: { text: partHTML(text) } }];
}

export function saveText(designId: string, id: string, text: string): Promise<void> {
  return edit(designId, (scene) => textOps(scene, id, text));
}
