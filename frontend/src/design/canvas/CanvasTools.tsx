// The canvas's editing layer over the poster frames. The frames are
// cross-origin and take no pointer events, so the pointer works over proxy
// boxes placed from the frames' reported rects; the tool states decide
// what a gesture does.
import type { Box } from "@lumarel/scene";
import { useCallback, useEffect, useMemo, useRef, type PointerEvent as ReactPointerEvent, type WheelEvent as ReactWheelEvent } from "react";

import { useFileDrop } from "../../bridge/drop";
import type { Design } from "../../bridge/types";
import { boardX, clampZoom, equalGaps, posterPoint, setSnapZoom, slideOf, SLIDE_GAP, union, type Camera, type Poster, type Rect } from "../doc/geometry";
import { guidesOf, isLocked, isTextKind, locate, guideOp } from "../doc/ops";
import { dropFiles } from "../doc/place";
import { edit, knownScene } from "../doc/queue";
import { sendPreview } from "../frames";
import { handEditable, startTyping } from "../live";
import { setSelected, useDesign } from "../store";
import { setZoom } from "../view";
import * as cmd from "./commands";
import { useDrawnBoxes } from "./fallback";
import { canvasKey } from "./actions";
import { boxOpen, inField } from "./keys";
import { Palette } from "./Palette";
import { Rulers } from "./Rulers";
import { Sheet } from "./Sheet";
import { Toolbar } from "./Toolbar";
import { clearLive, setRulers, showLive, useEdit } from "./store";
import { Machine, type Ctx, type Pointer } from "./tools";
import "./canvas.css";

const EMPTY: Box[] = [];

export function posterFor(d: Design): Poster {
  return { w: d.width, h: d.height, frames: Math.max(1, d.frames) };
}

// Board rectangle of a box (its slide's gap added).
export function boardRect(p: Poster, b: Rect): Rect {
  return { ...b, x: boardX(p, b.x, slideOf(p, b)) };
}

const offPoster = (p: Poster, b: Rect): boolean => b.x + b.w <= 0 || b.y + b.h <= 0 || b.x >= p.w * p.frames || b.y >= p.h;

function useBoxes(designId: string): { all: Box[]; editable: Box[] } {
  const all = useDesign((s) => s.boxes[designId]) ?? EMPTY;
  return useMemo(() => ({ all, editable: all.filter(handEditable) }), [all]);
}

export function CanvasTools({ design, camera }: { design: Design; camera: Camera }) {
  const poster = posterFor(design);
  const { all: allBoxes, editable: boxes } = useBoxes(design.id);
  const editing = useDesign((s) => s.editing?.designId === design.id);
  const tool = useEdit((s) => s.tool);
  const moving = useEdit((s) => s.live.boxes !== null || s.live.band !== null);
  const dialog = useEdit((s) => s.palette || s.sheet);
  const ref = useRef<HTMLDivElement>(null);
  const cam = useRef(camera);
  cam.current = camera;
  const view = useRef({ design, poster, boxes, allBoxes });
  view.current = { design, poster, boxes, allBoxes };

  const machine = useMemo(() => {
    const ctx: Ctx = {
      poster: () => view.current.poster,
      zoom: () => cam.current.z,
      boxes: () => view.current.boxes,
      allBoxes: () => view.current.allBoxes,
      scene: () => knownScene(view.current.design.id),
      guides: () => {
        const s = knownScene(view.current.design.id);
        return s ? guidesOf(s) : { x: [], y: [] };
      },
      selected: () => useDesign.getState().selected,
      select: (ids) => {
        const now = useDesign.getState().selected;
        if (ids.length !== now.length || ids.some((id, i) => id !== now[i])) setSelected(ids);
      },
      tool: () => useEdit.getState().tool,
      setTool: (t) => useEdit.setState({ tool: t }),
      preview: (edits) => sendPreview(view.current.design.id, edits),
      commit: (build) => {
        void edit(view.current.design.id, (scene) => build(scene));
      },
      live: showLive,
      clearLive,
      pan: (dx, dy) => useEdit.setState((s) => ({ pan: { x: s.pan.x + dx, y: s.pan.y + dy } })),
      insert: (t, at) => {
        if (t === "select" || t === "hand") return;
        void cmd.insertItem(cmd.toolItem[t], at, view.current.design.id);
      },
      doubleClick: (box) => {
        const d = view.current.design;
        if (box.text && handEditable(box)) {
          startTyping(d.id, box, slideOf(view.current.poster, box));
          return useDesign.getState().editing !== null;
        }
        if (cmd.isPhoto(box) && handEditable(box)) {
          setSelected([box.id]);
          useEdit.setState({ crop: box.id });
          return false;
        }
        // A part of the code (numbered parts only this way), or a code
        // layer: ask the agent about it.
        setSelected([box.id]);
        useDesign.setState((s) => ({ panels: { ...s.panels, right: true }, rightTab: "agent", composer: true }));
        return false;
      },
      crop: () => useEdit.getState().crop,
      copy: (moves) => cmd.copyMoves(view.current.design.id, moves),
    };
    return new Machine(ctx);
  }, []);

  // Typing belongs to the frame until it reports the text done; then the
  // keyboard comes back to the canvas, which a focused frame would keep.
  useEffect(() => {
    if (editing || machine.state !== "typing") return;
    machine.to("idle");
    if (document.activeElement instanceof HTMLIFrameElement) document.activeElement.blur();
    ref.current?.focus({ preventScroll: true });
  }, [editing, machine]);

  // Snapping reaches as far on screen at every zoom.
  useEffect(() => setSnapZoom(camera.z), [camera.z]);

  // A new text layer starts typing once its box arrives.
  const typeNext = useEdit((s) => s.typeNext);
  useEffect(() => {
    if (!typeNext) return;
    const box = boxes.find((b) => b.id === typeNext);
    if (!box) return;
    useEdit.setState({ typeNext: null });
    startTyping(design.id, box, slideOf(poster, box));
    if (useDesign.getState().editing) machine.to("typing");
  }, [typeNext, boxes, design.id, poster, machine]);

  useEffect(() => {
    cmd.ensureScene(design.id);
  }, [design.id]);

  useKeys(design, boxes, machine, camera.fitDesign);
  const board = useCallback(() => ref.current?.parentElement?.querySelector<HTMLElement>(".board") ?? null, []);
  useDrawnBoxes(design, board);

  const pointer = (e: { clientX: number; clientY: number; shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean; button: number }): Pointer => {
    const r = ref.current!.getBoundingClientRect();
    const sx = e.clientX - r.left;
    const sy = e.clientY - r.top;
    const c = cam.current;
    const pt = posterPoint(view.current.poster, (sx - c.x) / c.z, (sy - c.y) / c.z);
    return { sx, sy, x: pt.x, y: pt.y, shift: e.shiftKey, alt: e.altKey, ctrl: e.ctrlKey || e.metaKey, button: e.button };
  };

  // Files dropped on the canvas join the assets; the first picture among
  // them goes where it was dropped.
  const drop = useFileDrop("canvas", (paths, at) => {
    const p = pointer({ clientX: at.x, clientY: at.y, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, button: 0 });
    void dropFiles(design.id, paths, { x: p.x, y: p.y });
  });

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 && e.button !== 1) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    cmd.ensureScene(design.id);
    machine.pointerDown(pointer(e));
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => machine.pointerMove(pointer(e));
  const onPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    machine.pointerUp(pointer(e));
  };

  // Where the context toolbar goes for a box: above it, clear of the turn
  // handle.
  const toScreen = (b: Box) => {
    const r = boardRect(poster, b);
    return { x: camera.x + r.x * camera.z, y: camera.y + r.y * camera.z - 76 };
  };

  // Zoom by a factor around a point of the page: the board point under it
  // stays put. A zoom builds on the one under way, not on the camera
  // halfway there.
  const zoomAt = (clientX: number, clientY: number, factor: number) => {
    const c = { ...cam.current, ...cam.current.aim };
    const r = ref.current!.getBoundingClientRect();
    const sx = clientX - r.left;
    const sy = clientY - r.top;
    const z = clampZoom(c.z * factor);
    const base = c.centred(z);
    setZoom(z);
    useEdit.setState({ pan: { x: sx - ((sx - c.x) / c.z) * z - base.x, y: sy - ((sy - c.y) / c.z) * z - base.y } });
  };
  const zoomRef = useRef(zoomAt);
  zoomRef.current = zoomAt;

  // A pinch on the touchpad: the shell takes it from the web view, which
  // would zoom the whole window, and hands it here as "lumarel:pinch", a
  // step of scale around a point.
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onPinch = (e: Event) => {
      const d = (e as CustomEvent<{ x?: unknown; y?: unknown; scale?: unknown }>).detail ?? {};
      const { x, y, scale } = d;
      if (typeof x === "number" && typeof y === "number" && typeof scale === "number" && scale > 0 && Number.isFinite(scale)) zoomRef.current(x, y, scale);
    };
    el.addEventListener("lumarel:pinch", onPinch);
    return () => el.removeEventListener("lumarel:pinch", onPinch);
  }, []);

  const onWheel = (e: ReactWheelEvent<HTMLDivElement>) => {
    if (e.ctrlKey || e.metaKey) return zoomAt(e.clientX, e.clientY, Math.exp(-e.deltaY * 0.002));
    const across = e.shiftKey && !e.deltaX;
    useEdit.setState((s) => ({ pan: { x: s.pan.x - (across ? e.deltaY : e.deltaX), y: s.pan.y - (across ? 0 : e.deltaY) } }));
  };

  return (
    <>
      <div
        ref={ref}
        className="canvas-input"
        tabIndex={-1}
        data-tool={tool}
        {...drop}
        style={{ pointerEvents: editing ? "none" : undefined }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => machine.cancel()}
        onDoubleClick={(e) => machine.doubleClick(pointer(e))}
        onWheel={onWheel}
      >
        <div className="canvas-proxy" style={{ transform: `translate(${camera.x}px, ${camera.y}px) scale(${camera.z})` }}>
          <ProxyBoxes design={design} boxes={boxes} zoom={camera.z} />
          <Guides design={design} />
          <LiveLayer poster={poster} zoom={camera.z} boxes={boxes} />
        </div>
        {!moving && !dialog && <Toolbar designId={design.id} poster={poster} boxes={boxes} screen={toScreen} />}
        {drop["data-drop-over"] && <div className="canvas-drop-veil">Drop to add to Assets</div>}
        <Rulers poster={poster} camera={camera} onGuide={(axis, at) => void edit(design.id, (scene) => [guideOp(scene, axis, at)]).then(() => setRulers(true))} />
      </div>
      <Palette />
      <Sheet />
    </>
  );
}

function ProxyBoxes({ design, boxes, zoom }: { design: Design; boxes: Box[]; zoom: number }) {
  const poster = posterFor(design);
  const selected = useDesign((s) => s.selected);
  const moving = useEdit((s) => s.live.boxes !== null);
  const crop = useEdit((s) => s.crop);
  const sel = new Set(selected);
  const one = selected.length === 1 ? boxes.find((b) => b.id === selected[0]) : undefined;
  return (
    <>
      {boxes.map((b) => {
        const r = boardRect(poster, b);
        const off = offPoster(poster, b);
        return (
          <div
            key={b.id}
            className="proxy-box"
            data-box={b.id}
            data-selected={sel.has(b.id) ? "" : undefined}
            data-crop={crop === b.id ? "" : undefined}
            title={off ? "Off the poster: drag it back on" : undefined}
            style={{ left: r.x, top: r.y, width: r.w, height: r.h, transform: b.rotate ? `rotate(${b.rotate}deg)` : undefined, visibility: moving && sel.has(b.id) ? "hidden" : undefined }}
          />
        );
      })}
      {one && !moving && <Handles poster={poster} box={one} zoom={zoom} text={isText(design.id, one)} />}
    </>
  );
}

const isText = (designId: string, b: Box): boolean => {
  const scene = knownScene(designId);
  const layer = scene ? locate(scene, b.id)?.layer : undefined;
  return layer ? isTextKind(layer) || !!b.text : !!b.text;
};

const HANDLES = ["nw", "n", "ne", "e", "se", "s", "sw", "w"] as const;

function Handles({ poster, box, zoom, text }: { poster: Poster; box: Box; zoom: number; text: boolean }) {
  const r = boardRect(poster, box);
  const size = 8 / zoom;
  const at: Record<string, [number, number]> = { nw: [0, 0], n: [0.5, 0], ne: [1, 0], e: [1, 0.5], se: [1, 1], s: [0.5, 1], sw: [0, 1], w: [0, 0.5] };
  return (
    <div className="proxy-handles" style={{ left: r.x, top: r.y, width: r.w, height: r.h, transform: box.rotate ? `rotate(${box.rotate}deg)` : undefined }}>
      {HANDLES.filter((h) => !(text && (h === "n" || h === "s"))).map((h) => (
        <span key={h} className="proxy-handle" data-handle={h} style={{ left: at[h][0] * r.w - size / 2, top: at[h][1] * r.h - size / 2, width: size, height: size, borderWidth: 1 / zoom }} />
      ))}
      <span className="proxy-handle rotate" data-handle="rotate" style={{ left: r.w / 2 - size / 2, top: -24 / zoom - size / 2, width: size, height: size, borderWidth: 1 / zoom }} />
    </div>
  );
}

// What a gesture shows while it runs; the only part that re-renders on
// every pointer move.
function LiveLayer({ poster, zoom, boxes }: { poster: Poster; zoom: number; boxes: Box[] }) {
  const live = useEdit((s) => s.live);
  const board = { w: poster.w * poster.frames + SLIDE_GAP * (poster.frames - 1), h: poster.h };
  const shown = live.boxes ?? [];
  const u = shown.length ? shown.reduce((a, b) => ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), r: Math.max(a.r, b.x + b.w), b: Math.max(a.b, b.y + b.h) }), { x: Infinity, y: Infinity, r: -Infinity, b: -Infinity }) : null;
  const labelAt = u ? boardRect(poster, { x: u.x, y: u.y, w: u.r - u.x, h: u.b - u.y }) : live.band ? boardRect(poster, live.band) : null;
  return (
    <>
      {shown.map((b) => {
        const r = boardRect(poster, b);
        return <div key={b.id} className="proxy-box live" style={{ left: r.x, top: r.y, width: r.w, height: r.h, transform: b.rotate ? `rotate(${b.rotate}deg)` : undefined }} />;
      })}
      {live.band && (() => {
        const r = boardRect(poster, live.band);
        return <div className="proxy-band" style={{ left: r.x, top: r.y, width: r.w, height: r.h, borderWidth: 1 / zoom }} />;
      })()}
      {live.snaps.x.map((x) => (
        <div key={`x${x}`} className="snap-line" style={{ left: boardX(poster, x, slideOf(poster, { x, y: 0, w: 0, h: 0 })), top: 0, width: 1 / zoom, height: board.h }} />
      ))}
      {live.snaps.y.map((y) => (
        <div key={`y${y}`} className="snap-line" style={{ left: 0, top: y, width: board.w, height: 1 / zoom }} />
      ))}
      {live.boxes && live.boxes.length > 0 && <Gaps poster={poster} zoom={zoom} moving={live.boxes} boxes={boxes} />}
      {live.measure && <Measure poster={poster} zoom={zoom} from={live.measure.from} to={live.measure.to} />}
      {live.label && labelAt && (
        <div className="live-label" style={{ left: labelAt.x + labelAt.w / 2, top: labelAt.y + labelAt.h + 8 / zoom, transform: `translateX(-50%) scale(${1 / zoom})` }}>
          {live.label}
        </div>
      )}
    </>
  );
}

// measureGaps: the distances between two rectangles on each axis (the gap
// when apart, the inset from the edges when one lies inside the other).
export function measureGaps(a: Rect, b: Rect): { left: number; right: number; top: number; bottom: number } {
  return {
    left: Math.round(Math.abs(a.x - (b.x + b.w <= a.x ? b.x + b.w : b.x))),
    right: Math.round(Math.abs(b.x >= a.x + a.w ? b.x - (a.x + a.w) : b.x + b.w - (a.x + a.w))),
    top: Math.round(Math.abs(a.y - (b.y + b.h <= a.y ? b.y + b.h : b.y))),
    bottom: Math.round(Math.abs(b.y >= a.y + a.h ? b.y - (a.y + a.h) : b.y + b.h - (a.y + a.h))),
  };
}

// Equal gaps beside the boxes being moved, among the boxes of their level.
function Gaps({ poster, zoom, moving, boxes }: { poster: Poster; zoom: number; moving: Box[]; boxes: Box[] }) {
  const ids = new Set(moving.map((b) => b.id));
  const level = moving[0].parent;
  const others = boxes.filter((b) => !ids.has(b.id) && b.parent === level);
  return (
    <>
      {equalGaps(union(moving), others).map((g) => {
        const across = g.axis === "x";
        const a = boardRect(poster, across ? { x: g.from, y: g.at, w: g.to - g.from, h: 0 } : { x: g.at, y: g.from, w: 0, h: g.to - g.from });
        return (
          <div
            key={`${g.axis}${g.from}`}
            className={`gap-mark ${g.axis}`}
            style={across ? { left: a.x, top: a.y, width: a.w, height: 1 / zoom } : { left: a.x, top: a.y, width: 1 / zoom, height: a.h }}
          >
            <span style={{ transform: `translate(-50%, -50%) scale(${1 / zoom})` }}>{Math.round(g.to - g.from)}</span>
          </div>
        );
      })}
    </>
  );
}

function Measure({ poster, zoom, from, to }: { poster: Poster; zoom: number; from: Rect; to: Rect }) {
  const g = measureGaps(from, to);
  const a = boardRect(poster, from);
  const style = { transform: `scale(${1 / zoom})` };
  return (
    <div className="measure" style={{ left: a.x, top: a.y, width: a.w, height: a.h }}>
      <span className="measure-n left" style={style}>{g.left}</span>
      <span className="measure-n right" style={style}>{g.right}</span>
      <span className="measure-n top" style={style}>{g.top}</span>
      <span className="measure-n bottom" style={style}>{g.bottom}</span>
    </div>
  );
}

function Guides({ design }: { design: Design }) {
  const rulers = useEdit((s) => s.rulers);
  useDesign((s) => s.boxes[design.id]); // guides come with each new scene, and so do new rects
  const scene = knownScene(design.id);
  if (!rulers || !scene) return null;
  const p = posterFor(design);
  const g = guidesOf(scene);
  return (
    <>
      {Array.from({ length: p.frames }, (_, i) =>
        g.x.map((x) => <div key={`gx${i}-${x}`} className="guide" style={{ left: i * (p.w + SLIDE_GAP) + x, top: 0, width: 1, height: p.h }} />),
      )}
      {g.y.map((y) => (
        <div key={`gy${y}`} className="guide" style={{ left: 0, top: y, width: p.w * p.frames + SLIDE_GAP * (p.frames - 1), height: 1 }} />
      ))}
    </>
  );
}

function useKeys(design: Design, boxes: Box[], machine: Machine, fitDesign: number): void {
  const latest = useRef({ design, boxes, fitDesign });
  latest.current = { design, boxes, fitDesign };
  useEffect(() => {
    const onDown = (e: KeyboardEvent) => {
      if (inField(e.target, e.key) || boxOpen() || useDesign.getState().editing) return;
      const { design: d, boxes: bs } = latest.current;
      if (e.code === "Space") {
        machine.space = true;
        e.preventDefault();
        return;
      }
      // Held backslash: the selected photos without their treatment.
      if (e.code === "Backslash" && !e.ctrlKey && !e.metaKey && !e.altKey) {
        if (!e.repeat) {
          const sel = useDesign.getState().selected;
          sendPreview(d.id, bs.filter((b) => sel.includes(b.id) && cmd.isPhoto(b)).map((b) => ({ id: b.id, props: { fx: [] } })));
        }
        e.preventDefault();
        return;
      }
      if (e.code === "Escape") {
        if (machine.state !== "idle") machine.cancel();
        else cmd.up(bs);
        return;
      }
      const a = canvasKey(e);
      if (!a) return;
      e.preventDefault();
      a.run({ designId: d.id, boxes: bs, fitDesign: latest.current.fitDesign });
    };
    const onUp = (e: KeyboardEvent) => {
      if (e.code === "Space") machine.space = false;
      if (e.code === "Backslash") sendPreview(latest.current.design.id, []);
    };
    const onPaste = (e: ClipboardEvent) => {
      if (inField(e.target) || boxOpen() || useDesign.getState().editing) return;
      e.preventDefault();
      void cmd.paste(e.clipboardData);
    };
    window.addEventListener("keydown", onDown);
    window.addEventListener("keyup", onUp);
    window.addEventListener("paste", onPaste);
    return () => {
      window.removeEventListener("keydown", onDown);
      window.removeEventListener("keyup", onUp);
      window.removeEventListener("paste", onPaste);
    };
  }, [machine]);
}
