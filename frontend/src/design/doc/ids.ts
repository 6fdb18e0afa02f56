// Ids of new layers. A new id comes from the layer's name; a copy's id
// from its source's. Both are numbered when taken, so an id names one layer.
import type { Scene } from "../../bridge/types";

// The longest layer id the scene accepts.
export const ID_MAX = 64;

function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

function numbered(base: string, taken: ReadonlySet<string>): string {
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) {
    const id = `${base}-${n}`;
    if (!taken.has(id)) return id;
  }
}

// newId: the name (or the kind without "kit:") in lower case, other runs of
// characters as "-", cut to 48; "layer" when nothing is left.
export function newId(nameOrKind: string, taken: ReadonlySet<string>): string {
  const base = slug(nameOrKind.replace(/^kit:/, "")).slice(0, 48).replace(/-+$/, "") || "layer";
  return numbered(base, taken);
}

// copyId: the source id without a trailing "-copy" or "-copy-<n>", plus
// "-copy", cut to 56.
export function copyId(source: string, taken: ReadonlySet<string>): string {
  const base = `${source.replace(/-copy(-\d+)?$/, "")}-copy`.slice(0, 56);
  return numbered(base, taken);
}

// layerIds: every layer id of a scene, at any depth.
export function layerIds(scene: Scene): Set<string> {
  const ids = new Set<string>();
  const walk = (list: unknown) => {
    if (!Array.isArray(list)) return;
    for (const l of list) {
      if (l && typeof l === "object") {
        const { id, children } = l as { id?: unknown; children?: unknown };
        if (typeof id === "string") ids.add(id);
        walk(children);
      }
    }
  };
  walk(scene.layers);
  return ids;
}

// FNV-1a, 32 bits: short and the same on every run.
function shortHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return (h >>> 0).toString(16).padStart(8, "0");
}

// instanceChildId names a component instance's child
// "<instance>--<layer>"; a name that would pass the id limit is cut and
// ends in a hash of the whole, so it stays unique and stable.
export function instanceChildId(instance: string, layer: string): string {
  const full = `${instance}--${layer}`;
  if (full.length <= ID_MAX) return full;
  const hash = shortHash(full);
  return `${full.slice(0, ID_MAX - hash.length - 1)}-${hash}`;
}
