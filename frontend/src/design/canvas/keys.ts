// The canvas's tools and alignments, and whether keys belong to a field.
export type Tool = "select" | "hand" | "text" | "rect" | "ellipse" | "line";

export type Align = "left" | "centre" | "right" | "top" | "middle" | "bottom";

// Inputs that take typed text own every key.
const TYPED = new Set(["", "text", "search", "number", "email", "url", "tel", "password"]);

// Other controls keep the focus after a pick (a colour, a slider, a check
// box, a button), yet only the keys they use themselves are theirs; Ctrl+Z
// and the rest stay the canvas's.
const PRESS = /^( |Enter)$/;
const OWN: Record<string, RegExp> = {
  range: /^(ArrowLeft|ArrowRight|ArrowUp|ArrowDown|Home|End|PageUp|PageDown)$/,
  radio: /^( |Enter|ArrowLeft|ArrowRight|ArrowUp|ArrowDown)$/,
};

// Keys belong to a field while one that takes typing has the focus, or a
// dialog or menu does; a control that takes no typing keeps only its own
// keys (key: the key pressed; without it, any of them).
export function inField(target: EventTarget | null, key?: string): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  if (el.closest("textarea, select, [contenteditable=''], [contenteditable='true'], [contenteditable='plaintext-only'], [role='dialog'], [role='menu']")) return true;
  const input = el.closest("input");
  if (input) {
    const type = (input.getAttribute("type") ?? "").toLowerCase();
    if (TYPED.has(type)) return true;
    return key !== undefined && (OWN[type] ?? PRESS).test(key);
  }
  return key !== undefined && !!el.closest("button, [role='button'], summary") && PRESS.test(key);
}

// While a box is open (a dialog, the colour picker or its question, the
// painting mode) keys are its own: none reaches the canvas or the page, not
// even with the focus left outside it.
export function boxOpen(): boolean {
  return document.querySelector("[role='dialog'], [role='alertdialog']") !== null;
}
