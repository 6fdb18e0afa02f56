// Rulers along the top and left of the canvas, in poster pixels, with the
// design's extent tinted. Dragging from one onto the poster adds a guide.
// While rulers are off a thin strip stays, so a guide can still be pulled.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

import { type Camera, type Poster, SLIDE_GAP, tickStep } from "../doc/geometry";
import { useEdit } from "./store";

export const RULER = 20;
export const TOP_TIP = "Drag down onto the poster for a guide";
export const LEFT_TIP = "Drag across onto the poster for a guide";

// guideAt: where a ruler drag that ended at a screen point puts its guide:
// per slide and less the gaps for x; null off the poster.
export function guideAt(p: Poster, cam: { x: number; y: number; z: number }, axis: "x" | "y", sx: number, sy: number): number | null {
  if (axis === "y") {
    const y = (sy - cam.y) / cam.z;
    return y >= 0 && y <= p.h ? y : null;
  }
  const bx = (sx - cam.x) / cam.z;
  const pitch = p.w + SLIDE_GAP;
  const slide = Math.floor(bx / pitch);
  const x = bx - slide * pitch;
  return slide >= 0 && slide < p.frames && x <= p.w ? x : null;
}

function Ticks({ poster, camera, axis }: { poster: Poster; camera: Camera; axis: "x" | "y" }) {
  const step = tickStep(camera.z);
  const minor = step / 5;
  const marks: { at: number; major: boolean; n: number }[] = [];
  const slides = axis === "x" ? poster.frames : 1;
  const length = axis === "x" ? poster.w : poster.h;
  for (let s = 0; s < slides; s++) {
    const origin = axis === "x" ? camera.x - camera.left + s * (poster.w + SLIDE_GAP) * camera.z : camera.y;
    for (let v = 0; v <= length; v += minor) {
      const major = Math.abs(v / step - Math.round(v / step)) < 1e-6;
      marks.push({ at: origin + v * camera.z, major, n: Math.round(v) });
    }
  }
  const extent = Array.from({ length: slides }, (_, s) => {
    const origin = axis === "x" ? camera.x - camera.left + s * (poster.w + SLIDE_GAP) * camera.z : camera.y;
    return { from: origin, size: length * camera.z };
  });
  return (
    <>
      {extent.map((e, i) => (
        <span key={`e${i}`} className="ruler-extent" style={axis === "x" ? { left: e.from, width: e.size } : { top: e.from, height: e.size }} />
      ))}
      {marks.map((m, i) => (
        <span key={i} className={m.major ? "ruler-tick major" : "ruler-tick"} style={axis === "x" ? { left: m.at } : { top: m.at }}>
          {m.major ? m.n : null}
        </span>
      ))}
    </>
  );
}

export function Rulers({ poster, camera, onGuide }: { poster: Poster; camera: Camera; onGuide: (axis: "x" | "y", at: number) => void }) {
  const on = useEdit((s) => s.rulers);
  const [pull, setPull] = useState<{ axis: "x" | "y"; at: number } | null>(null);
  const host = useRef<HTMLDivElement>(null);

  const local = (e: ReactPointerEvent) => {
    const r = host.current!.parentElement!.getBoundingClientRect();
    return { sx: e.clientX - r.left, sy: e.clientY - r.top };
  };
  const handlers = (axis: "x" | "y") => ({
    onPointerDown: (e: ReactPointerEvent<HTMLDivElement>) => {
      e.stopPropagation();
      e.currentTarget.setPointerCapture(e.pointerId);
      const { sx, sy } = local(e);
      setPull({ axis, at: axis === "x" ? sx : sy });
    },
    onPointerMove: (e: ReactPointerEvent<HTMLDivElement>) => {
      e.stopPropagation();
      if (!pull) return;
      const { sx, sy } = local(e);
      setPull({ axis, at: axis === "x" ? sx : sy });
    },
    onPointerUp: (e: ReactPointerEvent<HTMLDivElement>) => {
      e.stopPropagation();
      if (!pull) return;
      setPull(null);
      const { sx, sy } = local(e);
      const at = guideAt(poster, camera, axis, sx, sy);
      if (at !== null) onGuide(axis, at);
    },
  });

  return (
    <div ref={host} className={on ? "rulers on" : "rulers"}>
      <div className="ruler top" title={TOP_TIP} data-ruler="top" style={{ left: camera.left, right: camera.right }} {...handlers("y")}>
        {on && <Ticks poster={poster} camera={camera} axis="x" />}
      </div>
      <div className="ruler left" title={LEFT_TIP} data-ruler="left" style={{ left: camera.left }} {...handlers("x")}>
        {on && <Ticks poster={poster} camera={camera} axis="y" />}
      </div>
      {pull && <div className={`guide-pull ${pull.axis}`} style={pull.axis === "y" ? { top: pull.at } : { left: pull.at }} />}
    </div>
  );
}
