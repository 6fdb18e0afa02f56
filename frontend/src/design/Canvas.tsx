// The canvas: the design on screen, its slides side by side, placed in the
// area that the panels leave free and zoomed to fit or to the chosen zoom.
import { useEffect, useRef, useState } from "react";

import type { Design } from "../bridge/types";
import { handEditable } from "./live";
import { CanvasTools } from "./canvas/CanvasTools";
import { useEdit } from "./canvas/store";
import { BoardRest, useLaidBoard } from "./panels/BoardView";
import { FaultAction, usePhotoCheck } from "./PhotoFaults";
import { PosterFrames, SLIDE_GAP } from "./PosterFrames";
import { effectiveZoom, useDesign } from "./store";

// A change of zoom eases the camera there over this long; a pan is at once.
export const ZOOM_EASE_MS = 160;

interface Aim {
  x: number;
  y: number;
  z: number;
}

// easedAt is the camera `elapsed` ms into an ease from `from` to `aim`, and
// whether the ease is over. A frame's time can precede the ease's start by a
// little; that frame shows the start, never a step back past it.
export function easedAt(from: Aim, aim: Aim, elapsed: number): [Aim, boolean] {
  const k = Math.min(1, Math.max(0, elapsed / ZOOM_EASE_MS));
  if (k >= 1) return [aim, true];
  const e = 1 - (1 - k) ** 3;
  return [{ x: from.x + (aim.x - from.x) * e, y: from.y + (aim.y - from.y) * e, z: from.z + (aim.z - from.z) * e }, false];
}

// useEasedCamera: the camera on screen, following the aimed one. Both ends
// of a zoom around a point keep that point still, and so does every step
// between, since x, y and z move by the same share. A new place (another
// design, the canvas's first size) is taken at once.
function useEasedCamera(aim: Aim, place: string): Aim {
  const [shown, setShown] = useState(aim);
  const now = useRef(aim);
  now.current = shown;
  const last = useRef(aim);
  const easing = useRef(false);
  const at = useRef(place);
  useEffect(() => {
    const from = now.current;
    // A pan that comes with a zoom (fit drops the panning) eases along.
    const zoomed = (aim.z !== last.current.z || easing.current) && at.current === place;
    last.current = aim;
    at.current = place;
    if (!zoomed || (from.x === aim.x && from.y === aim.y && from.z === aim.z)) {
      easing.current = false;
      setShown(aim);
      return;
    }
    let raf = 0;
    const start = performance.now();
    easing.current = true;
    const step = (t: number) => {
      const [shown, done] = easedAt(from, aim, t - start);
      if (done) easing.current = false;
      setShown(shown);
      if (!done) raf = requestAnimationFrame(step);
    };
    raf = requestAnimationFrame(step);
    return () => cancelAnimationFrame(raf);
  }, [aim.x, aim.y, aim.z, place]);
  // A pan or a new place shows at once, not a render later.
  const direct = !easing.current && (aim.z === last.current.z || at.current !== place);
  return direct ? aim : shown;
}

// Room kept free around the board when it is zoomed to fit, and at the
// bottom of the canvas.
const FIT_MARGIN = 144;
const BOTTOM = 56;

export function boardSize(d: Pick<Design, "width" | "height" | "frames">): { w: number; h: number } {
  const n = Math.max(1, d.frames);
  return { w: n * d.width + (n - 1) * SLIDE_GAP, h: d.height };
}

export function fitFactor(area: { w: number; h: number }, board: { w: number; h: number }): number {
  if (board.w <= 0 || board.h <= 0) return 1;
  const f = Math.min((area.w - FIT_MARGIN) / board.w, (area.h - FIT_MARGIN) / board.h, 1);
  return Math.max(f, 0.02);
}

function useSize(): [React.RefObject<HTMLDivElement | null>, { w: number; h: number }] {
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setSize({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return [ref, size];
}

export function Canvas({ design }: { design: Design }) {
  const [ref, size] = useSize();
  const projectId = useDesign((s) => s.projectId);
  const panels = useDesign((s) => s.panels);
  const inset = useDesign((s) => s.inset);
  const zoom = useDesign((s) => effectiveZoom(s));
  const notice = useDesign((s) => s.notice[design.id]);
  usePhotoCheck(design.id);
  const left = panels.left ? inset.left : 0;
  const right = panels.right ? inset.right : 0;
  const area = { w: Math.max(0, size.w - left - right), h: Math.max(0, size.h - BOTTOM) };
  const board = boardSize(design);
  const laid = useLaidBoard(projectId);
  // Fit shows the whole board, every design at its place; without a place
  // yet, the design on screen is the board.
  const own = laid.places.find((p) => p.id === design.id);
  const whole = own ? { w: laid.width, h: laid.height } : board;
  const fit = fitFactor(area, whole);
  const fitDesign = fitFactor(area, board);

  useEffect(() => {
    if (size.w && useDesign.getState().fit !== fit) useDesign.setState({ fit });
  }, [fit, size.w]);

  // Fit drops any panning; so does another design.
  const fitted = useDesign((s) => s.zoom === "fit");
  useEffect(() => {
    if (fitted) useEdit.setState({ pan: { x: 0, y: 0 } });
  }, [fitted, design.id]);
  const pan = useEdit((s) => s.pan);
  const centred = (z: number) => ({ x: left + (area.w - board.w * z) / 2, y: (area.h - board.h * z) / 2 });
  // At fit the whole board is centred, which puts the design on screen at
  // its own place on it.
  const shift = fitted && own ? { x: (board.w - whole.w) / 2 + own.x, y: (board.h - whole.h) / 2 + own.y } : { x: 0, y: 0 };
  const aim = { x: centred(zoom).x + shift.x * zoom + pan.x, y: centred(zoom).y + shift.y * zoom + pan.y, z: zoom };
  // A new size of the canvas or its panels moves the board at once.
  const sized = useDesign((s) => s.fit) === fit;
  const { x, y, z } = useEasedCamera(aim, `${design.id} ${size.w > 0 && sized}`);
  const easing = x !== aim.x || y !== aim.y || z !== aim.z;
  const transform = `translate(${x}px, ${y}px) scale(${z})`;
  return (
    <div ref={ref} className="canvas">
      {size.w > 0 && <BoardRest design={design} laid={laid} transform={transform} />}
      {size.w > 0 && (
        <div className="board" data-easing={easing ? "" : undefined} style={{ width: board.w, height: board.h, transform }}>
          <PosterFrames projectId={projectId} design={design} handEditable={handEditable} />
        </div>
      )}
      {size.w > 0 && <CanvasTools design={design} camera={{ x, y, z, aim, centred, left, right, fitDesign }} />}
      {notice && (
        <p className="canvas-notice" style={{ left: left + area.w / 2, top: y + board.h * z + 16 }}>
          {notice}
          <FaultAction designId={design.id} notice={notice} />
        </p>
      )}
    </div>
  );
}
