// The left panel's "Layers" tab: the design's layers, then the parts of
// the poster's code as the frame reported them.
import { isObj, type CodeNode } from "@lumarel/scene";
import { useState, type DragEvent } from "react";

import type { Design, Op, Scene } from "../../bridge/types";
import { setSelected } from "../actions";
import { useDesign } from "../store";
import { editLayers, setWholeScene } from "./scene";
import { layerRows, moveLayer, placeOf, renamed, type Row } from "./tree";
import { useScene } from "./useScene";
import "./panels.css";

export const ROW_HEIGHT = 28;
export const INDENT = 14;

const ICONS: Record<string, string> = {
  component: "◈",
  layout: "▤",
  group: "▢",
  image: "▨",
  text: "T",
  shape: "◆",
  block: "▭",
};

const icon = (kind: string): string => ICONS[kind] ?? (kind.startsWith("code:") ? "</>" : /Headline|Sub|Body|Eyebrow|Stat|Price|List/.test(kind) ? "T" : "◇");

const NO_NODES: CodeNode[] = [];
const NO_BOXES: never[] = [];

function partRows(nodes: readonly CodeNode[], scene: Scene | null, roles: Map<string, string>, depth = 0): Row[] {
  const parts = scene && isObj(scene.parts) ? scene.parts : {};
  return nodes.flatMap((n) => {
    const p = parts[n.id];
    const row: Row = { id: n.id, name: n.name || n.id, kind: roles.get(n.id) ?? "block", depth, part: true, hidden: isObj(p) && p.hidden === true, locked: false, group: false };
    return [row, ...partRows(n.children, scene, roles, depth + 1)];
  });
}

export function LayersTab({ design }: { design: Design }) {
  const [scene, reload] = useScene(design.id);
  const code = useDesign((s) => s.codeLayers[design.id] ?? NO_NODES);
  const boxes = useDesign((s) => s.boxes[design.id] ?? NO_BOXES);
  const selected = useDesign((s) => s.selected);
  const [shown, setShown] = useState<Scene | null>(null); // the tree changed at once, until the scene comes back
  const [renaming, setRenaming] = useState<string | null>(null);
  const [drag, setDrag] = useState<string | null>(null);
  const view = shown ?? scene;
  const roles = new Map(boxes.filter((b) => b.role).map((b) => [b.id, b.role as string]));
  const rows = [...layerRows((view?.layers ?? []) as never), ...partRows(code, view, roles)];

  const patch = (row: Row, key: "hidden" | "locked" | "name", value: unknown) => {
    if (!view) return;
    if (key !== "name") setShown(toggled(view, row, key, value as boolean | null));
    const op: Op = row.part ? { op: "part", id: row.id, patch: { hidden: value } } : { op: "patch", id: row.id, patch: { [key]: value } };
    void editLayers(design.id, () => [op]).then(() => {
      setShown(null);
      reload();
    });
  };
  const rename = (row: Row, typed: string) => {
    setRenaming(null);
    const name = renamed(row.name, typed);
    if (!view || name === row.name) return;
    setShown(toggled(view, row, "name", name));
    patch(row, "name", name);
  };
  const drop = (target: Row, e: DragEvent) => {
    e.preventDefault();
    const id = drag;
    setDrag(null);
    if (!id || !view || id === target.id || target.part) return;
    const into = target.group ? { parent: target.id, index: 0 } : placeOf(view.layers as never, target.id);
    if (!into) return;
    const moved = moveLayer(view.layers as never, id, into.parent, into.index);
    if (!moved) return;
    setShown({ ...view, layers: moved });
    // The move is applied to the scene as it is now, not to this page's copy.
    void setWholeScene(design.id, (fresh) => {
      const next = moveLayer((fresh.layers ?? []) as never, id, into.parent, into.index);
      return next ? { ...fresh, layers: next } : fresh;
    }).then(() => {
      setShown(null);
      reload();
    });
  };

  return (
    <ul className="layer-tree" role="tree" aria-label="Layers">
      {rows.map((row) => (
        <li
          key={(row.part ? "part:" : "") + row.id}
          role="treeitem"
          aria-selected={selected.includes(row.id)}
          className={`layer-row${selected.includes(row.id) ? " selected" : ""}${row.hidden ? " off" : ""}`}
          style={{ height: ROW_HEIGHT, paddingLeft: 8 + row.depth * INDENT }}
          draggable={!row.part}
          onDragStart={(e) => {
            setDrag(row.id);
            e.dataTransfer.setData("text/x-lumarel-layer", row.id);
          }}
          onDragOver={(e) => !row.part && drag && e.preventDefault()}
          onDrop={(e) => drop(row, e)}
          onClick={(e) => setSelected(e.shiftKey || e.metaKey || e.ctrlKey ? [...selected.filter((s) => s !== row.id), ...(selected.includes(row.id) ? [] : [row.id])] : [row.id])}
          onDoubleClick={() => !row.part && setRenaming(row.id)}
        >
          <span className="layer-icon" aria-hidden>
            {icon(row.kind)}
          </span>
          {renaming === row.id ? (
            <input
              className="layer-name-field"
              aria-label="Layer name"
              defaultValue={row.name}
              autoFocus
              onKeyDown={(e) => {
                if (e.key === "Enter") rename(row, e.currentTarget.value);
                if (e.key === "Escape") setRenaming(null);
              }}
              onBlur={() => setRenaming(null)}
            />
          ) : (
            <span className="layer-name">{row.name}</span>
          )}
          {!row.part && (
            <button type="button" className={`row-button${row.locked ? " on" : ""}`} onClick={(e) => (e.stopPropagation(), patch(row, "locked", row.locked ? null : true))}>
              {row.locked ? "Unlock" : "Lock"}
            </button>
          )}
          <button type="button" className={`row-button${row.hidden ? " on" : ""}`} onClick={(e) => (e.stopPropagation(), patch(row, "hidden", row.hidden ? null : true))}>
            {row.hidden ? "Show" : "Hide"}
          </button>
        </li>
      ))}
    </ul>
  );
}

// toggled shows a change in the tree before the back end answers.
function toggled(scene: Scene, row: Row, key: "hidden" | "locked" | "name", value: unknown): Scene {
  const next: Scene = structuredClone(scene);
  if (row.part) {
    const parts = isObj(next.parts) ? next.parts : {};
    const was = parts[row.id];
    parts[row.id] = { ...(isObj(was) ? was : {}), hidden: value as never };
    next.parts = parts;
    return next;
  }
  const visit = (ls: unknown): void => {
    for (const l of Array.isArray(ls) ? ls : []) {
      if (l.id === row.id) {
        if (value === null) delete l[key];
        else l[key] = value;
      }
      visit(l.children);
    }
  };
  visit(next.layers);
  return next;
}
