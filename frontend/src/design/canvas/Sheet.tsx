// "Editing shortcuts": the keys of the canvas and what they do.
import { Dialog } from "../../ui/Dialog";
import { sheetRows } from "./actions";
import { useEdit } from "./store";

// What the pointer and held keys do; the shortcuts of the canvas's actions
// follow from their table.
const GESTURES: [string, string][] = [
  ["Click, Shift-click, drag on empty poster", "Select, add to the selection, select with a box"],
  ["Enter, Esc", "Into a group, text or photo; up one level"],
  ["Double-click", "Type in words, crop a photo, ask the agent about art"],
  ["Shift while resizing or turning", "Keep the ratio (text: scale its size), turn in 15° steps"],
  ["Alt-drag", "Copy and move"],
  ["Ctrl while dragging", "No snapping"],
  ["Ctrl+V", "Paste"],
  ["Alt over a layer", "Measure the distance from the selection"],
  ["Hold \\", "See a photo without its treatment"],
  ["Space, Ctrl+wheel", "Pan, zoom"],
  ["Ctrl+E while typing", "Accent the selected words"],
];

export const SHORTCUTS: [string, string][] = [...GESTURES, ...sheetRows()];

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
