// The context toolbar over the selection: colour, text size and alignment,
// typing, asking the agent about a part, and the "More" menu.
import type { Box } from "@lumarel/scene";
import { DropdownMenu } from "radix-ui";
import { useReducer, useRef, useState } from "react";

import { useEvent } from "../../bridge/events";

import { setSelected, useDesign } from "../store";
import { startTyping } from "../live";
import { CANVAS_ACTIONS, labelOf } from "./actions";
import { slideOf, type Poster } from "../doc/geometry";
import { locate, nextSize, sizeOf, styleOps } from "../doc/ops";
import { edit, knownScene } from "../doc/queue";
import { ColourPopover, colourText } from "../ColourPopover";
import { shownColour } from "../colour";
import { MIXED, offers, readStyle, styleOps as lookOps } from "../doc/style";

export function Toolbar({ designId, poster, boxes, screen }: { designId: string; poster: Poster; boxes: Box[]; screen: (b: Box) => { x: number; y: number } }) {
  const selected = useDesign((s) => s.selected);
  // The scene is read from the edit queue, which React does not watch: a
  // change of the design draws the bar again, so its swatch shows the
  // colour just picked.
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEvent("design:changed", (p) => {
    if (p.designId === designId) redraw();
  });
  const sel = boxes.filter((b) => selected.includes(b.id));
  if (!sel.length) return null;
  const scene = knownScene(designId);
  const parts = sel.filter((b) => b.kind === "part" && !(scene && locate(scene, b.id)));
  const texts = sel.filter((b) => b.text);
  const ids = sel.map((b) => b.id);
  const top = sel.reduce((a, b) => (screen(b).y < screen(a).y ? b : a));
  const at = screen(top);
  const style = (key: "size" | "align", value: string | number | null) => void edit(designId, (s) => styleOps(s, ids, key, value));
  // Colour goes where each layer's kind draws it (a shape's fill), so it
  // is offered only when every selected layer draws one.
  const targets = ids.map((id) => ({ id, part: !(scene && locate(scene, id)) }));
  const colourable = !!scene && offers(scene, targets, "color");
  const colour = (value: string | null) =>
    void edit(designId, (s) => lookOps(s, targets, "color", value)).then(
      () => redraw(),
      () => redraw(),
    );
  const resize = (dir: 1 | -1) =>
    void edit(designId, (s) =>
      texts.flatMap((b) => {
        const size = sizeOf(s, b.id);
        return size === null ? [] : styleOps(s, [b.id], "size", nextSize(size, dir));
      }),
    );
  const askAgent = () => {
    setSelected(ids);
    useDesign.setState((s) => ({ panels: { ...s.panels, right: true }, rightTab: "agent", composer: true }));
  };
  const ctx = { designId, boxes };
  return (
    <div className="context-toolbar" role="toolbar" aria-label="Selection" style={{ left: at.x, top: at.y }} onPointerDown={(e) => e.stopPropagation()}>
      {colourable && scene && (
        <>
          <ColourButton value={readStyle(scene, targets, "color")} onPick={colour} />
          <button type="button" aria-label="Clear colour" onClick={() => colour(null)}>
            ×
          </button>
        </>
      )}
      {texts.length > 0 && (
        <>
          <button type="button" aria-label="Smaller text" onClick={() => resize(-1)}>
            −
          </button>
          <button type="button" aria-label="Larger text" onClick={() => resize(1)}>
            +
          </button>
          {(["left", "center", "right"] as const).map((a) => (
            <button key={a} type="button" aria-label={`Align ${a}`} onClick={() => style("align", a)}>
              {a === "left" ? "⇤" : a === "center" ? "↔" : "⇥"}
            </button>
          ))}
          {texts.length === 1 && (
            <button type="button" onClick={() => startTyping(designId, texts[0], slideOf(poster, texts[0]))}>
              Type
            </button>
          )}
        </>
      )}
      {parts.length > 0 && (
        <button type="button" onClick={askAgent}>
          Change this…
        </button>
      )}
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <button type="button">More</button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu" align="start" sideOffset={6}>
            {CANVAS_ACTIONS.filter((a) => a.menu?.(ctx)).map((a) => (
              <Item key={a.id} label={labelOf(a, ctx)} keys={a.keys[0]} run={() => a.run(ctx)} />
            ))}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </div>
  );
}

function Item({ label, keys, run }: { label: string; keys: string; run: () => void }) {
  return (
    <DropdownMenu.Item className="menu-item" onSelect={run}>
      <span className="menu-label">{label}</span>
      <span className="menu-hint">{keys}</span>
    </DropdownMenu.Item>
  );
}

const NO_COLOURS: never[] = [];

// The selection's colour as a swatch; it opens the page's colour picker.
function ColourButton({ value, onPick }: { value: unknown; onPick: (v: string | null) => void }) {
  const colors = useDesign((s) => s.brandDoc?.colors ?? NO_COLOURS);
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const shown = value === MIXED ? null : shownColour(value, colors);
  return (
    <>
      <button ref={button} type="button" className="tb-colour" aria-label="Colour" aria-expanded={open} title={colourText(value, shown)} onClick={() => setOpen(!open)}>
        Colour
        <span className="swatch" style={{ display: "inline-block", width: 16, height: 16, borderRadius: 3, border: "1px solid rgba(127, 127, 127, 0.5)", background: shown ?? "transparent" }} />
      </button>
      {open && button.current && (
        <ColourPopover
          anchor={button.current}
          label="Colour"
          value={value === MIXED ? null : value}
          allowDefault
          onClose={() => setOpen(false)}
          onPick={(v) => {
            setOpen(false);
            onPick(v);
          }}
        />
      )}
    </>
  );
}
