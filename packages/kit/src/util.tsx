// Small helpers every kit component uses: reading props that came from
// hand-written JSON, the theme, colour roles, unique ids and pending work
// that the page waits for before it reports ready.
import { type CSSProperties } from "react";

import { role, themeProp, type T } from "./theme";

export type Props = Record<string, any>;

export const num = (v: unknown, def: number): number => (typeof v === "number" && Number.isFinite(v) ? v : def);
export const str = (v: unknown, def = ""): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : def);
export const bool = (v: unknown, def = false): boolean => (typeof v === "boolean" ? v : def);
export const arr = <X = unknown,>(v: unknown): X[] => (Array.isArray(v) ? (v as X[]) : []);

export { themeProp };

// col resolves a colour prop against the theme ("brand.accent", "accent",
// "#hex"), falling back when the prop is empty.
export function col(v: unknown, t: T, fallback: string): string {
  return typeof v === "string" && v ? role(v, t, fallback) : fallback;
}

let seq = 0;
// ID gives an id unique in the page for SVG gradients, filters and clips.
export function ID(prefix = "k"): string {
  seq += 1;
  return `lk-${prefix.replace(/[^A-Za-z0-9_-]/g, "")}-${seq}`;
}

// The box a component fills: its w and h when given, else its parent.
export function box(p: Props, extra: CSSProperties = {}): CSSProperties {
  return {
    position: "relative",
    width: p.w !== undefined ? num(p.w, 0) : "100%",
    height: p.h !== undefined ? num(p.h, 0) : "100%",
    boxSizing: "border-box",
    ...extra,
  };
}

// Work the page must wait for before it is ready (a 3D scene loading its
// library and drawing).
const pending = new Set<Promise<unknown>>();
export function track<X>(p: Promise<X>): Promise<X> {
  pending.add(p);
  const done = () => pending.delete(p);
  p.then(done, done);
  return p;
}
export async function settled(): Promise<void> {
  while (pending.size) await Promise.allSettled([...pending]);
}

// Marked text: words between asterisks are the accent. An asterisk
// without a partner stays as it is.
export interface Run {
  text: string;
  accent: boolean;
}
export function accentRuns(s: string): Run[] {
  const out: Run[] = [];
  let rest = String(s ?? "");
  for (;;) {
    const a = rest.indexOf("*");
    const b = a < 0 ? -1 : rest.indexOf("*", a + 1);
    if (a < 0 || b < 0) {
      if (rest) out.push({ text: rest, accent: false });
      return out;
    }
    if (a > 0) out.push({ text: rest.slice(0, a), accent: false });
    if (b > a + 1) out.push({ text: rest.slice(a + 1, b), accent: true });
    rest = rest.slice(b + 1);
  }
}

// noWidow keeps the last two words of a text together on one line.
export function noWidow(s: string): string {
  const t = String(s ?? "").replace(/\s+$/, "");
  const i = t.lastIndexOf(" ");
  // Short texts (three words or fewer) are left to break as they like.
  if (i <= 0 || t.trim().split(/\s+/).length <= 3) return t;
  return t.slice(0, i) + "\u00a0" + t.slice(i + 1);
}
