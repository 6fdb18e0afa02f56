// The canvas's tools and alignments, and whether keys belong to a field.
export type Tool = "select" | "hand" | "text" | "rect" | "ellipse" | "line";

export type Align = "left" | "centre" | "right" | "top" | "middle" | "bottom";

// Keys belong to a field while one has the focus.
export function inField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  return !!el.closest("input, textarea, select, [contenteditable=''], [contenteditable='true'], [role='dialog'], [role='menu']");
}
