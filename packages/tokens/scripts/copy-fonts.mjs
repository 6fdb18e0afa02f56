// Copies the app fonts from their npm packages into fonts/ under the names
// the render page serves. "Switzer" is not published to npm; Inter, an open
// licence grotesque of similar shape, stands in under that name.
import { copyFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, "..", "fonts");
mkdirSync(out, { recursive: true });

const pkg = (name) => dirname(require.resolve(`${name}/package.json`));
const inter = join(pkg("@fontsource/inter"), "files");
const stack = join(pkg("@fontsource/stack-sans-headline"), "files");
const files = [
  [join(inter, "inter-latin-400-normal.woff2"), "Switzer-400.woff2"],
  [join(inter, "inter-latin-500-normal.woff2"), "Switzer-500.woff2"],
  [join(inter, "inter-latin-600-normal.woff2"), "Switzer-600.woff2"],
  [join(inter, "inter-latin-700-normal.woff2"), "Switzer-700.woff2"],
  [join(inter, "inter-latin-800-normal.woff2"), "Switzer-800.woff2"],
  [join(inter, "inter-latin-900-normal.woff2"), "Switzer-900.woff2"],
  [join(stack, "stack-sans-headline-latin-400-normal.woff2"), "StackSansHeadline-400.woff2"],
  [join(stack, "stack-sans-headline-latin-500-normal.woff2"), "StackSansHeadline-500.woff2"],
  [join(stack, "stack-sans-headline-latin-600-normal.woff2"), "StackSansHeadline-600.woff2"],
  [join(stack, "stack-sans-headline-latin-700-normal.woff2"), "StackSansHeadline-700.woff2"],
];
for (const [from, to] of files) copyFileSync(from, join(out, to));
