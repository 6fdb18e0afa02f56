// Component ids come from the name: lower case, other runs turned into
// "-", at most 40 characters, then "-2", "-3", … while taken.
export function componentId(name: string, taken: Iterable<string>): string {
  const have = new Set(taken);
  const base = name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40).replace(/-+$/, "") || "component";
  let id = base;
  for (let n = 2; have.has(id); n++) id = `${base}-${n}`;
  return id;
}

export interface Bounds {
  x: number;
  y: number;
  w: number;
  h: number;
}

type Json = Record<string, unknown>;

export function boundsOf(rects: readonly Bounds[]): Bounds {
  const x = Math.min(...rects.map((r) => r.x));
  const y = Math.min(...rects.map((r) => r.y));
  const right = Math.max(...rects.map((r) => r.x + r.w));
  const bottom = Math.max(...rects.map((r) => r.y + r.h));
  return { x, y, w: right - x, h: bottom - y };
}

// componentRecord: the selected layers (without pins) placed relative to
// their bounds.
export function componentRecord(id: string, name: string, layers: readonly Json[], b: Bounds): Json {
  return {
    id,
    name: name.trim() || "Component",
    w: Math.round(b.w),
    h: Math.round(b.h),
    layers: layers.map((l) => {
      const { pins: _pins, ...rest } = structuredClone(l);
      const f = (rest.frame ?? {}) as Json;
      return { ...rest, frame: { ...f, x: Math.round(Number(f.x ?? 0) - b.x), y: Math.round(Number(f.y ?? 0) - b.y) } };
    }),
  };
}

// recordFromInstance rebuilds a component from an instance: children ids
// without the instance's prefix, size from its box or frame (100 when
// neither says).
export function recordFromInstance(instance: Json, box: { w: number; h: number } | null): Json {
  const id = String((instance.props as Json | undefined)?.component ?? "");
  const prefix = `${String(instance.id)}--`;
  const frame = (instance.frame ?? {}) as Json;
  const children = Array.isArray(instance.children) ? (instance.children as Json[]) : [];
  const side = (k: "w" | "h") => Math.round(box?.[k] ?? (typeof frame[k] === "number" ? (frame[k] as number) : 100));
  return {
    id,
    name: String(instance.name || id),
    w: side("w"),
    h: side("h"),
    layers: children.map((c) => ({ ...structuredClone(c), id: String(c.id).startsWith(prefix) ? String(c.id).slice(prefix.length) : c.id })),
  };
}
