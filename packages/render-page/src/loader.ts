// Code layers arrive as ES module text whose imports of the UI library and
// the kit were left external. Each shared module gets a tiny shim module at
// a blob address that hands out the page's own instance, and the layer's
// specifiers are pointed at those shims before the layer itself is loaded.
import { errorMessage } from "./globals";

export const SHARED_MODULES = ["react", "react/jsx-runtime", "react-dom", "@lumarel/kit"] as const;

const IDENT = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const RESERVED = new Set(
  ("break case catch class const continue debugger default delete do else enum export extends false finally " +
    "for function if import in instanceof new null return super switch this throw true try typeof var void " +
    "while with yield let static implements interface package private protected public await arguments eval")
    .split(" "),
);

// shimExports lists the named exports a shim re-exports: the module's keys
// that are plain identifiers (never "default").
export function shimExports(mod: object): string[] {
  return Object.keys(mod).filter((k) => IDENT.test(k) && !RESERVED.has(k)).sort();
}

export function shimSource(name: string, mod: object): string {
  const names = shimExports(mod);
  const lines = [
    `const m = globalThis.__lumarelShared[${JSON.stringify(name)}];`,
    `export default (m && "default" in m && m.default !== undefined ? m.default : m);`,
  ];
  if (names.length) lines.push(`export const { ${names.join(", ")} } = m;`);
  return lines.join("\n") + "\n";
}

// Static "from", bare "import" and dynamic "import(" specifiers.
const SPECIFIER = /(\bfrom\s*|\bimport\s*\(\s*|\bimport\s*)(["'])([^"'\r\n]+)\2/g;

export function rewriteSpecifiers(text: string, map: Record<string, string>): string {
  return text.replace(SPECIFIER, (all, head: string, q: string, spec: string) =>
    Object.prototype.hasOwnProperty.call(map, spec) ? `${head}${q}${map[spec]}${q}` : all,
  );
}

function blobURL(text: string): string {
  return URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
}

// An import of a computed address: the bundler leaves it to the browser,
// and unlike a made-up function it needs no eval under the page's policy.
const importModule = (u: string): Promise<any> => import(/* @vite-ignore */ u);

export type Component = (props: any) => import("react").ReactNode;

let shims: Record<string, string> | null = null;

export function publishShared(shared: Record<string, object>): Record<string, string> {
  (globalThis as any).__lumarelShared = shared;
  shims = {};
  for (const name of SHARED_MODULES) shims[name] = blobURL(shimSource(name, shared[name] ?? {}));
  return shims;
}

// loadCodeLayers loads every layer module; the first failure stops with
// "code layer <key>: <message>".
export async function loadCodeLayers(layers: Record<string, string>): Promise<Map<string, Component>> {
  if (!shims) throw new Error("shared modules are not published");
  const out = new Map<string, Component>();
  for (const key of Object.keys(layers)) {
    const text = layers[key];
    try {
      if (typeof text !== "string") throw new Error("module text is not a string");
      const mod = await importModule(blobURL(rewriteSpecifiers(text, shims)));
      if (typeof mod?.default !== "function") throw new Error("no default export component");
      out.set(key, mod.default as Component);
    } catch (e) {
      throw new Error(`code layer ${key}: ${errorMessage(e)}`);
    }
  }
  return out;
}
