// The canvas's actions, each declared once: its id, its label, its keys,
// what it runs and when the menus offer it. The key handling, the shortcut
// sheet and the selection toolbar's menu are all read from this table.
import type { Box } from "@lumarel/scene";

import { isLocked, locate, type Restack } from "../doc/ops";
import { knownScene } from "../doc/queue";
import { useDesign } from "../store";
import { setZoom } from "../view";
import * as cmd from "./commands";
import type { Align, Tool } from "./keys";
import { setRulers, useEdit } from "./store";

// What an action runs on: the design on screen and its editable boxes.
export interface ActionCtx {
  designId: string;
  boxes: Box[];
  fitDesign?: number; // the zoom that fits the design on screen alone
}

export interface CanvasAction {
  id: string;
  label: string | ((c: ActionCtx) => string);
  // Chords as they are shown: "Ctrl+Shift+G". The first is the one shown;
  // the others are quiet alternatives.
  keys: string[];
  run(c: ActionCtx): void;
  // Whether the selection toolbar's menu offers it; only actions with
  // this are in that menu. Keys always run the action: the command itself
  // decides what an empty or unfit selection does.
  menu?(c: ActionCtx): boolean;
  // The shortcut sheet's line: neighbours with the same group share one,
  // false leaves the action out.
  group?: string | false;
}

// The selected boxes, and whether they are all parts of a code poster
// (which the menus treat apart: they can be hidden, not deleted).
export function selectionOf(c: ActionCtx): { sel: Box[]; onlyParts: boolean } {
  const selected = useDesign.getState().selected;
  const sel = c.boxes.filter((b) => selected.includes(b.id));
  const scene = knownScene(c.designId);
  const parts = sel.filter((b) => b.kind === "part" && !(scene && locate(scene, b.id)));
  return { sel, onlyParts: sel.length > 0 && parts.length === sel.length };
}

const always = () => true;
const notOnlyParts = (c: ActionCtx) => !selectionOf(c).onlyParts;
const several = (c: ActionCtx) => selectionOf(c).sel.length > 1 && !selectionOf(c).onlyParts;

const restack = (how: Restack, label: string, key: string): CanvasAction => ({
  id: `restack.${how}`,
  label,
  keys: [key],
  run: (c) => cmd.restack(c.designId, how),
  menu: always,
  group: "Forward, backward, front, back",
});

const align = (to: Align, key: string, group: string): CanvasAction => ({
  id: `align.${to}`,
  label: `Align ${to}`,
  keys: [key],
  run: (c) => cmd.align(c.designId, movable(c), to),
  group,
});

// The selected boxes that may move: locked layers stay put.
const movable = (c: ActionCtx): Box[] => {
  const selected = useDesign.getState().selected;
  return c.boxes.filter((b) => selected.includes(b.id) && !isLocked(knownScene(c.designId), b.id));
};

const tool = (t: Tool, label: string, key: string): CanvasAction => ({
  id: `tool.${t}`,
  label,
  keys: [key],
  run: () => useEdit.setState({ tool: t }),
  group: "Select, hand, text, rectangle, ellipse, line",
});

const nudge = (dx: number, dy: number, key: string): CanvasAction => ({
  id: `nudge.${dx},${dy}`,
  label: `Nudge ${Math.abs(dx + dy)} px`,
  keys: [key],
  run: (c) => cmd.nudge(c.designId, dx, dy),
  group: `Nudge ${Math.abs(dx + dy)} px`,
});

export const CANVAS_ACTIONS: CanvasAction[] = [
  { id: "undo", label: "Undo", keys: ["Ctrl+Z"], run: () => cmd.undoDesign(), group: "Undo, redo" },
  { id: "redo", label: "Redo", keys: ["Ctrl+Shift+Z", "Ctrl+Y"], run: () => cmd.redoDesign(), group: "Undo, redo" },
  { id: "copy", label: "Copy", keys: ["Ctrl+C"], run: (c) => void cmd.copyLayers(c.designId), group: "Copy, cut" },
  { id: "cut", label: "Cut", keys: ["Ctrl+X"], run: (c) => cmd.cutLayers(c.designId), group: "Copy, cut" },
  { id: "pasteLook", label: "Paste the look", keys: ["Ctrl+Shift+V"], run: (c) => cmd.pasteLook(c.designId) },
  restack("forward", "Bring forward", "Ctrl+]"),
  restack("backward", "Send backward", "Ctrl+["),
  restack("front", "Bring to front", "Ctrl+Shift+]"),
  restack("back", "Send to back", "Ctrl+Shift+["),
  { id: "duplicate", label: "Duplicate", keys: ["Ctrl+D"], run: (c) => cmd.duplicate(c.designId, c.boxes), menu: notOnlyParts },
  { id: "group", label: "Group", keys: ["Ctrl+G"], run: (c) => cmd.group(c.designId), menu: several, group: "Group, ungroup" },
  { id: "ungroup", label: "Ungroup", keys: ["Ctrl+Shift+G"], run: (c) => cmd.ungroup(c.designId), group: "Group, ungroup" },
  { id: "layout", label: "Frame as layout", keys: ["Shift+A"], run: (c) => cmd.layout(c.designId, c.boxes), menu: several, group: "Frame the selection as a row or column" },
  { id: "flip.x", label: "Flip across", keys: ["Shift+H"], run: (c) => cmd.flip(c.designId, "flipX"), menu: always, group: "Flip across, flip down" },
  { id: "flip.y", label: "Flip down", keys: ["Shift+V"], run: (c) => cmd.flip(c.designId, "flipY"), menu: always, group: "Flip across, flip down" },
  { id: "hide", label: "Hide", keys: ["Ctrl+Shift+H"], run: (c) => cmd.hide(c.designId), menu: always, group: "Hide, lock" },
  { id: "lock", label: "Lock", keys: ["Ctrl+Shift+L"], run: (c) => cmd.lock(c.designId), group: "Hide, lock" },
  {
    id: "delete",
    label: (c) => (selectionOf(c).onlyParts ? "Hide part" : "Delete"),
    keys: ["Delete", "Backspace"],
    run: (c) => cmd.remove(c.designId),
    menu: always,
    group: "Delete (a code poster's part is hidden)",
  },
  { id: "selectAll", label: "Select all", keys: ["Ctrl+A"], run: (c) => cmd.selectAllBoxes(c.designId, c.boxes), group: "Select everything on the poster" },
  align("left", "Alt+A", "Align left, centres, right"),
  align("centre", "Alt+H", "Align left, centres, right"),
  align("right", "Alt+D", "Align left, centres, right"),
  align("top", "Alt+W", "Align top, middles, bottom"),
  align("middle", "Alt+V", "Align top, middles, bottom"),
  align("bottom", "Alt+S", "Align top, middles, bottom"),
  // No key of its own: it is offered in the menu once three boxes can move.
  { id: "space.down", label: "Space evenly down", keys: [], run: (c) => cmd.spaceDown(c.designId, movable(c)), menu: (c) => movable(c).length > 2, group: false },
  tool("select", "Select", "V"),
  tool("hand", "Hand", "H"),
  tool("text", "Text", "T"),
  tool("rect", "Rectangle", "R"),
  tool("ellipse", "Ellipse", "O"),
  tool("line", "Line", "L"),
  { id: "palette", label: "Insert anything", keys: ["/"], run: () => useEdit.setState({ palette: true }) },
  { id: "sheet", label: "Editing shortcuts", keys: ["?"], run: () => useEdit.setState({ sheet: true }) },
  { id: "rulers", label: "Rulers", keys: ["Shift+R"], run: () => setRulers(!useEdit.getState().rulers), group: "Rulers (drag from a ruler for a guide)" },
  { id: "fit", label: "Zoom to fit", keys: ["Shift+1"], run: () => setZoom("fit"), group: "Zoom to fit, zoom to the poster" },
  {
    id: "fitDesign",
    label: "Zoom to the poster",
    keys: ["Shift+2"],
    run: (c) => {
      setZoom(c.fitDesign ?? "fit");
      useEdit.setState({ pan: { x: 0, y: 0 } });
    },
    group: "Zoom to fit, zoom to the poster",
  },
  { id: "actual", label: "Actual size", keys: ["Ctrl+1"], run: () => setZoom(1) },
  nudge(-1, 0, "←"),
  nudge(1, 0, "→"),
  nudge(0, -1, "↑"),
  nudge(0, 1, "↓"),
  nudge(-10, 0, "Shift+←"),
  nudge(10, 0, "Shift+→"),
  nudge(0, -10, "Shift+↑"),
  nudge(0, 10, "Shift+↓"),
  { id: "enter", label: "Enter", keys: ["Enter", "Num Enter"], run: (c) => cmd.enter(c.designId, c.boxes), group: false },
];

type Keys = Pick<KeyboardEvent, "code" | "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

// Letters, digits and brackets are read from the key's place
// (KeyboardEvent.code), so Shift+1 and other keyboard layouts work.
const CODES: Record<string, string> = {
  "[": "BracketLeft",
  "]": "BracketRight",
  "/": "Slash",
  "←": "ArrowLeft",
  "→": "ArrowRight",
  "↑": "ArrowUp",
  "↓": "ArrowDown",
  Delete: "Delete",
  Backspace: "Backspace",
  Enter: "Enter",
  "Num Enter": "NumpadEnter",
};

export function codeOf(key: string): string | null {
  if (/^[A-Z]$/.test(key)) return `Key${key}`;
  if (/^\d$/.test(key)) return `Digit${key}`;
  return CODES[key] ?? null;
}

// pressed: whether the event is the chord. A chord on a printed character
// with no place of its own ("?") is matched by what the key prints, Shift
// being part of that.
export function pressed(chord: string, e: Keys): boolean {
  const parts = chord.split("+");
  const key = parts.pop()!;
  if (parts.includes("Ctrl") !== (e.ctrlKey || e.metaKey) || parts.includes("Alt") !== e.altKey) return false;
  const code = codeOf(key);
  if (code === null) return e.key === key;
  if (parts.includes("Shift") !== e.shiftKey) return false;
  return e.code === code || (key === "/" && e.key === "/");
}

// canvasKey: the action a key press runs, or null.
export function canvasKey(e: Keys): CanvasAction | null {
  return CANVAS_ACTIONS.find((a) => a.keys.some((k) => pressed(k, e))) ?? null;
}

export const labelOf = (a: CanvasAction, c: ActionCtx): string => (typeof a.label === "string" ? a.label : a.label(c));

// sheetRows: the shortcut sheet's lines of keys, neighbours in one group
// sharing a line with their first chords.
export function sheetRows(actions: readonly CanvasAction[] = CANVAS_ACTIONS): [string, string][] {
  const rows: [string, string][] = [];
  let last: string | undefined;
  for (const a of actions) {
    if (a.group === false) continue;
    const meaning = a.group ?? (typeof a.label === "string" ? a.label : a.id);
    if (a.group && a.group === last) rows[rows.length - 1][0] += `, ${a.keys[0]}`;
    else rows.push([a.keys[0], meaning]);
    last = a.group || undefined;
  }
  return rows;
}
