// The canvas keys. Letters, digits and brackets are read from the key's
// place (KeyboardEvent.code), so Shift+1 and other keyboard layouts work.
import type { Restack } from "../doc/ops";

export type Tool = "select" | "hand" | "text" | "rect" | "ellipse" | "line";

export type Align = "left" | "centre" | "right" | "top" | "middle" | "bottom";

export type KeyAction =
  | { do: "tool"; tool: Tool }
  | { do: "group" | "ungroup" | "layout" | "pasteLook" | "selectAll" | "sheet" | "rulers" | "fit" | "fitDesign" | "actual" | "hide" | "lock" | "delete" | "enter" | "palette" | "undo" | "redo" | "copy" | "cut" | "duplicate" }
  | { do: "flip"; axis: "flipX" | "flipY" }
  | { do: "restack"; how: Restack }
  | { do: "align"; to: Align }
  | { do: "nudge"; dx: number; dy: number };

type Keys = Pick<KeyboardEvent, "code" | "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

const TOOLS: Record<string, Tool> = { KeyV: "select", KeyH: "hand", KeyT: "text", KeyR: "rect", KeyO: "ellipse", KeyL: "line" };
const ALIGN: Record<string, Align> = { KeyA: "left", KeyH: "centre", KeyD: "right", KeyW: "top", KeyV: "middle", KeyS: "bottom" };
const ARROWS: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

export function canvasKey(e: Keys): KeyAction | null {
  const ctrl = e.ctrlKey || e.metaKey;
  const { code, shiftKey: shift, altKey: alt } = e;
  if (ARROWS[code] && !ctrl && !alt) {
    const [x, y] = ARROWS[code];
    const n = shift ? 10 : 1;
    return { do: "nudge", dx: x * n, dy: y * n };
  }
  if (ctrl && !alt) {
    if (code === "KeyZ") return { do: shift ? "redo" : "undo" };
    if (code === "KeyY" && !shift) return { do: "redo" };
    if (code === "KeyA" && !shift) return { do: "selectAll" };
    if (code === "KeyG") return { do: shift ? "ungroup" : "group" };
    if (code === "KeyC" && !shift) return { do: "copy" };
    if (code === "KeyX" && !shift) return { do: "cut" };
    if (code === "KeyD" && !shift) return { do: "duplicate" };
    if (code === "Digit1" && !shift) return { do: "actual" };
    if (code === "BracketRight") return { do: "restack", how: shift ? "front" : "forward" };
    if (code === "BracketLeft") return { do: "restack", how: shift ? "back" : "backward" };
    if (shift && code === "KeyV") return { do: "pasteLook" };
    if (shift && code === "KeyH") return { do: "hide" };
    if (shift && code === "KeyL") return { do: "lock" };
    return null;
  }
  if (ctrl) return null;
  if (alt) return !shift && ALIGN[code] ? { do: "align", to: ALIGN[code] } : null;
  if (e.key === "?") return { do: "sheet" };
  if (shift) {
    if (code === "KeyR") return { do: "rulers" };
    if (code === "KeyA") return { do: "layout" };
    if (code === "Digit1") return { do: "fit" };
    if (code === "Digit2") return { do: "fitDesign" };
    if (code === "KeyH") return { do: "flip", axis: "flipX" };
    if (code === "KeyV") return { do: "flip", axis: "flipY" };
    return null;
  }
  if (TOOLS[code]) return { do: "tool", tool: TOOLS[code] };
  if (code === "Delete" || code === "Backspace") return { do: "delete" };
  if (code === "Enter" || code === "NumpadEnter") return { do: "enter" };
  if (code === "Slash" || e.key === "/") return { do: "palette" };
  return null;
}

// Keys belong to a field while one has the focus.
export function inField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  return !!el.closest("input, textarea, select, [contenteditable=''], [contenteditable='true'], [role='dialog'], [role='menu']");
}
