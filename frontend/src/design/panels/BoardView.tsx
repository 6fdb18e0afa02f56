// The rest of the project board around the design on screen: the other
// designs at their board places and the section titles. Drawn in the
// design on screen's coordinates, so the canvas's camera stays its own.
// A click on another design puts it on screen; Shift-click picks it
// together with the picked ones, so one prompt can go to several.
import { useEffect, useRef } from "react";

import type { Design } from "../../bridge/types";
import { showDesign, togglePicked } from "../designs";
import { handEditable } from "../live";
import { PosterFrames } from "../PosterFrames";
import { effectiveZoom, useDesign } from "../store";
import { layout, type Laid } from "./board";
import { useBoard } from "./useBoard";

// Titles sit in the top of their 220 px band.
const TITLE_SIZE = 96;
// Farther than this between press and release is a drag, not a click.
const CLICK_SLOP = 4;
// The ring around picked designs, in screen pixels.
const RING = 3;

export function useLaidBoard(projectId: string): Laid {
  const designs = useDesign((s) => s.designs);
  return layout(useBoard(projectId), designs);
}

// designAt is the other design drawn under a point of the window.
function designAt(rest: HTMLElement, x: number, y: number): string | null {
  for (const el of rest.querySelectorAll<HTMLElement>(".board-design[data-design]")) {
    const r = el.getBoundingClientRect();
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return el.dataset.design ?? null;
  }
  return null;
}

// useBoardClicks listens on the canvas ahead of its editing layer, which
// takes every press: a plain click of the select tool on another design
// (no drag, no Space held for panning) is the board's, the rest stays the
// editing layer's.
function useBoardClicks(rest: React.RefObject<HTMLDivElement | null>, drawn: boolean): void {
  useEffect(() => {
    const canvas = rest.current?.parentElement;
    if (!drawn || !canvas) return;
    let down: { x: number; y: number; id: string } | null = null;
    let space = false;
    const onDown = (e: PointerEvent) => {
      down = null;
      const input = (e.target as Element | null)?.closest?.(".canvas-input") as HTMLElement | null;
      if (e.button !== 0 || space || !input || input.dataset.tool !== "select" || !rest.current) return;
      if (e.target !== input && !(e.target as Element).closest(".canvas-proxy")) return;
      const id = designAt(rest.current, e.clientX, e.clientY);
      if (id) down = { x: e.clientX, y: e.clientY, id };
    };
    const onClick = (e: MouseEvent) => {
      const was = down;
      down = null;
      if (!was || !rest.current || Math.hypot(e.clientX - was.x, e.clientY - was.y) > CLICK_SLOP) return;
      if (designAt(rest.current, e.clientX, e.clientY) !== was.id) return;
      if (e.shiftKey) togglePicked(was.id);
      else showDesign(was.id);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.code === "Space") space = e.type === "keydown";
    };
    canvas.addEventListener("pointerdown", onDown, true);
    canvas.addEventListener("click", onClick, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKey, true);
    return () => {
      canvas.removeEventListener("pointerdown", onDown, true);
      canvas.removeEventListener("click", onClick, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKey, true);
    };
  }, [rest, drawn]);
}

export function BoardRest({ design, laid, transform }: { design: Design; laid: Laid; transform: string }) {
  const projectId = useDesign((s) => s.projectId);
  const designs = useDesign((s) => s.designs);
  const picked = useDesign((s) => s.picked);
  const zoom = useDesign(effectiveZoom);
  const ref = useRef<HTMLDivElement>(null);
  const own = laid.places.find((p) => p.id === design.id);
  useBoardClicks(ref, !!own);
  if (!own) return null;
  // Rings only when several are picked: one picked design is the one on
  // screen.
  const ring = (id: string) => (picked.length > 1 && picked.includes(id) ? { outline: `${RING / zoom}px solid var(--accent)`, outlineOffset: `${(2 * RING) / zoom}px` } : undefined);
  return (
    <div ref={ref} className="board-rest" style={{ transform }}>
      {laid.sections
        .filter((s) => s.title)
        .map((s) => (
          <h2 key={`${s.y}:${s.title}`} className="board-title" style={{ left: -own.x, top: s.y - own.y, fontSize: TITLE_SIZE }}>
            {s.title}
          </h2>
        ))}
      {ring(design.id) && <div className="board-design-ring" data-picked="" style={{ position: "absolute", left: 0, top: 0, width: own.w, height: own.h, ...ring(design.id) }} />}
      {laid.places
        .filter((p) => p.id !== design.id)
        .map((p) => {
          const d = designs.find((x) => x.id === p.id);
          if (!d) return null;
          return (
            <div
              key={p.id}
              className="board-design"
              data-design={p.id}
              data-picked={picked.includes(p.id) ? "" : undefined}
              style={{ left: p.x - own.x, top: p.y - own.y, width: p.w, height: p.h, ...ring(p.id) }}
            >
              <PosterFrames projectId={projectId} design={d} handEditable={handEditable} />
            </div>
          );
        })}
    </div>
  );
}
