// "Editing shortcuts": the keys of the canvas and what they do.
import { Dialog } from "../../ui/Dialog";
import { useEdit } from "./store";

export const SHORTCUTS: [string, string][] = [
  ["Click, Shift-click, drag on empty poster", "Select, add to the selection, select with a box"],
  ["Enter, Esc", "Into a group, text or photo; up one level"],
  ["Double-click", "Type in words, crop a photo, ask the agent about art"],
  ["Arrows, Shift+arrows", "Nudge 1 px, 10 px"],
  ["Shift while resizing or turning", "Keep the ratio (text: scale its size), turn in 15° steps"],
  ["Alt-drag", "Copy and move"],
  ["Ctrl while dragging", "No snapping"],
  ["Ctrl+Z, Ctrl+Shift+Z", "Undo, redo"],
  ["Ctrl+C, Ctrl+X, Ctrl+V", "Copy, cut, paste"],
  ["Ctrl+Shift+V", "Paste the look"],
  ["Ctrl+D", "Duplicate"],
  ["Delete", "Delete (a code poster's part is hidden)"],
  ["Ctrl+] / Ctrl+[", "Forward, backward (with Shift: front, back)"],
  ["Ctrl+Shift+H, Ctrl+Shift+L", "Hide, lock"],
  ["Ctrl+A", "Select everything on the poster"],
  ["Ctrl+G, Ctrl+Shift+G", "Group, ungroup"],
  ["Shift+A", "Frame the selection as a row or column"],
  ["Alt+A, Alt+H, Alt+D", "Align left, centres, right"],
  ["Alt+W, Alt+V, Alt+S", "Align top, middles, bottom"],
  ["V, H, T, R, O, L", "Select, hand, text, rectangle, ellipse, line"],
  ["/", "Insert anything"],
  ["Shift+H, Shift+V", "Flip across, flip down"],
  ["Shift+R", "Rulers (drag from a ruler for a guide)"],
  ["Alt over a layer", "Measure the distance from the selection"],
  ["Hold \\", "See a photo without its treatment"],
  ["Shift+1, Shift+2", "Zoom to fit, zoom to the poster"],
  ["Space, Ctrl+wheel", "Pan, zoom"],
  ["Ctrl+E while typing", "Accent the selected words"],
];

export function Sheet() {
  const open = useEdit((s) => s.sheet);
  return (
    <Dialog open={open} onClose={() => useEdit.setState({ sheet: false })} title="Editing shortcuts" className="shortcut-sheet">
      <dl className="shortcuts">
        {SHORTCUTS.map(([keys, meaning]) => (
          <div key={keys}>
            <dt>{keys}</dt>
            <dd>{meaning}</dd>
          </div>
        ))}
      </dl>
    </Dialog>
  );
}
