// The left panel's "Layers" tab: the design's layers, then the parts of
// the poster's code as the frame reported them, in one virtualised tree.
import { isObj, type CodeNode } from "@lumarel/scene";
import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Tree, type MoveHandler, type NodeRendererProps, type RowRendererProps, type TreeApi } from "react-arborist";

import type { Design, Op, Scene } from "../../bridge/types";
import { setSelected, useDesign } from "../store";
import { editLayers, setWholeScene } from "../doc/scene";
import { canDropInto, layerRows, moveLayers, partRows, renamed, rowAt, type Row } from "./tree";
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

// useHeight follows the height of the element the tree fills: the list
// needs a number to know how many rows fit.
function useHeight(el: HTMLElement | null): number {
  const [h, setH] = useState(0);
  useLayoutEffect(() => {
    if (!el) return;
    setH(el.clientHeight);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setH(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, [el]);
  return h;
}

export function LayersTab({ design }: { design: Design }) {
  const [scene, reload] = useScene(design.id);
  const code = useDesign((s) => s.codeLayers[design.id] ?? NO_NODES);
  const boxes = useDesign((s) => s.boxes[design.id] ?? NO_BOXES);
  const selected = useDesign((s) => s.selected);
  const [shown, setShown] = useState<Scene | null>(null); // the tree changed at once, until the scene comes back
  // Row drags are listened to inside the tree only, so drops elsewhere on
  // the page (files, assets, colours) stay the page's own.
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const height = useHeight(box);
  const tree = useRef<TreeApi<Row> | null>(null);
  const view = shown ?? scene;
  const layers = useMemo(() => layerRows((view?.layers ?? []) as never), [view]);
  const data = useMemo(() => {
    const roles = new Map(boxes.filter((b) => b.role).map((b) => [b.id, b.role as string]));
    return [...layers, ...partRows(code, view && isObj(view.parts) ? view.parts : {}, roles)];
  }, [layers, code, boxes, view]);

  // A selection made on the canvas shows its row.
  useEffect(() => {
    const t = tree.current;
    if (!t || !selected.length) return;
    void t.scrollTo(t.get(selected[0]) ? selected[0] : "part:" + selected[0]);
  }, [selected]);

  const patch = (row: Row, key: "hidden" | "locked" | "name", value: unknown) => {
    if (!view) return;
    setShown(toggled(view, row, key, value));
    const op: Op = row.part ? { op: "part", id: row.id, patch: { hidden: value } } : { op: "patch", id: row.id, patch: { [key]: value } };
    void editLayers(design.id, () => [op]).then(() => {
      setShown(null);
      reload();
    });
  };
  const rename = (row: Row, typed: string) => {
    const name = renamed(row.name, typed);
    if (name !== row.name) patch(row, "name", name);
  };
  const move: MoveHandler<Row> = ({ dragNodes, parentId, index }) => {
    const row = dragNodes[0]?.data;
    if (!view || !row || row.part) return;
    const listOf = (layers: unknown) => (parentId === null ? (Array.isArray(layers) ? layers : []) : (findChildren(layers, parentId) ?? [])) as never[];
    // The drop is kept as "before that layer", which holds in the scene as
    // it is now even when the agent changed the list meanwhile.
    const before = rowAt(listOf(view.layers), index);
    // A picked row drags every picked row along (the selection is the
    // page's, so the tree knows only the one under the pointer).
    const ids = selected.includes(row.id) ? selected : [row.id];
    const moveIn = (layers: unknown) => moveLayers(layers as never, ids, parentId, before);
    const moved = moveIn(view.layers);
    if (!moved) return;
    setShown({ ...view, layers: moved });
    void setWholeScene(design.id, (fresh) => {
      const next = moveIn(fresh.layers ?? []);
      return next ? { ...fresh, layers: next } : fresh;
    }).then(() => {
      setShown(null);
      reload();
    });
  };

  const actions: Actions = { selected, patch, rename };

  return (
    <div className="layer-tree" ref={setBox}>
      {box && (
        <RowActions.Provider value={actions}>
          <Tree<Row>
            ref={tree}
            data={data}
            idAccessor="key"
            childrenAccessor="children"
            aria-label="Layers"
            openByDefault
            disableMultiSelection
            rowHeight={ROW_HEIGHT}
            indent={INDENT}
            width="100%"
            height={height || 400}
            disableEdit={(r) => r.part}
            disableDrag={(r) => r.part}
            disableDrop={({ parentNode, index }) => !canDropInto(parentNode.isRoot ? null : parentNode.data, index, layers.length)}
            onRename={({ node, name }) => rename(node.data, name)}
            onMove={move}
            renderRow={RowEl}
            dndRootElement={box}
          >
            {RowNode}
          </Tree>
        </RowActions.Provider>
      )}
    </div>
  );
}

interface Actions {
  selected: readonly string[];
  patch(row: Row, key: "hidden" | "locked" | "name", value: unknown): void;
  rename(row: Row, typed: string): void;
}

// The row components live outside the tab so that the list keeps its rows
// (and a name being typed) across the tab's renders.
const RowActions = createContext<Actions>({ selected: [], patch() {}, rename() {} });

function RowNode({ node, dragHandle }: NodeRendererProps<Row>) {
  const { patch } = useContext(RowActions);
  const row = node.data;
  return (
    <div ref={dragHandle} className="layer-node" onDoubleClick={() => !row.part && node.edit()}>
      <span className="layer-icon" aria-hidden>
        {icon(row.kind)}
      </span>
      {node.isEditing ? (
        <input
          className="layer-name-field"
          aria-label="Layer name"
          defaultValue={row.name}
          autoFocus
          onKeyDown={(e) => {
            if (e.key === "Enter") node.submit(e.currentTarget.value);
            if (e.key === "Escape") node.reset();
          }}
          onBlur={() => node.reset()}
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
    </div>
  );
}

// Selection is the page's, not the tree's: a click selects on the canvas
// too, and a selection made there marks the rows.
function RowEl({ node, attrs, innerRef, children }: RowRendererProps<Row>) {
  const { selected } = useContext(RowActions);
  const row = node.data;
  const on = selected.includes(row.id);
  return (
    <div
      {...attrs}
      ref={innerRef}
      aria-selected={on}
      className={`layer-row${on ? " selected" : ""}${row.hidden ? " off" : ""}`}
      style={{ ...attrs.style, minWidth: 0, paddingLeft: 8 + node.level * INDENT }}
      // The tree would otherwise move focus to its first row on the press,
      // which keeps the browser from starting a drag of this one.
      onMouseDown={() => node.focus()}
      onClick={(e) => setSelected(e.shiftKey || e.metaKey || e.ctrlKey ? [...selected.filter((s) => s !== row.id), ...(on ? [] : [row.id])] : [row.id])}
    >
      {children}
    </div>
  );
}

function findChildren(layers: unknown, id: string): unknown[] | null {
  for (const l of Array.isArray(layers) ? layers : []) {
    if (!isObj(l)) continue;
    if (l.id === id) return Array.isArray(l.children) ? l.children : [];
    const hit = findChildren(l.children, id);
    if (hit) return hit;
  }
  return null;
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
