// Component ids come from the name: lower case, other runs turned into
// "-", at most 40 characters, then "-2", "-3", … while taken.
export function componentId(name: string, taken: Iterable<string>): string {
  const have = new Set(taken);
  const base = name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40).replace(/-+$/, "") || "component";
  let id = base;
  for (let n = 2; have.has(id); n++) id = `${base}-${n}`;
  return id;
}
