// kit:Scene3D: a real 3D object drawn with WebGL. The 3D library is loaded
// by the first Scene3D only, so other designs never pay for it: the render
// page keeps "./scene3d-draw.js" out of its script and its server answers
// that name with the 3D drawing built on its own.
import { useLayoutEffect, useRef, useState } from "react";

import { Primitive3D } from "./objects";
import { arr, box, col, num, str, themeProp, track, type Props } from "./util";

export interface Scene3DSpec {
  object: string;
  color: string;
  bg: string;
  light: string;
  rotate: [number, number, number];
  // How far the object floats above its floor, as a share of its height
  // (0: it stands on it).
  lift: number;
  width: number;
  height: number;
  // Canvas pixels per CSS pixel: the page's own, so that an export draws
  // the pixels it captures and a small preview no more.
  ratio: number;
}

// The page's device pixels per CSS pixel, at most the 2x drawn before.
export function pixelRatio(): number {
  const r = typeof window !== "undefined" ? window.devicePixelRatio : 1;
  return Number.isFinite(r) && r > 0 ? Math.min(2, Math.max(0.25, r)) : 1;
}

type Draw3D = typeof import("./scene3d-draw.js");
let loaded: Draw3D | null = null;

// load3D loads the 3D module (once: the browser keeps it). The render page
// calls it ahead of the poster's first draw, so that its layers draw in the
// same task as the rest of the poster, before the page is painted.
export function load3D(): Promise<Draw3D> {
  return import("./scene3d-draw.js").then((m) => (loaded = m));
}

// The canvas's pixel size for one side.
export const pixels = (side: number, ratio: number) => Math.max(1, Math.round(side * ratio));

export function Scene3D(p: Props) {
  const t = themeProp(p);
  const ref = useRef<HTMLCanvasElement>(null);
  const [failed, setFailed] = useState(false);
  const w = Math.max(1, Math.round(num(p.w, 600)));
  const h = Math.max(1, Math.round(num(p.h, 600)));
  const rot = arr(p.rotate).map((v) => num(v, 0));
  const spec: Scene3DSpec = {
    object: str(p.object, "sphere"),
    color: col(p.color, t, t.accent),
    bg: col(p.bg, t, "transparent"),
    light: str(p.light, "top-left"),
    rotate: [rot[0] ?? 20, rot[1] ?? 30, rot[2] ?? 0],
    lift: Math.max(0, Math.min(3, num(p.lift, 0))),
    width: w,
    height: h,
    ratio: pixelRatio(),
  };
  const key = JSON.stringify(spec);
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas || failed) return;
    // Each step marks the page's timeline, so a slow machine's long 3D
    // set-up counts as progress towards the render's ready time-out.
    performance.mark("lumarel:3d-load");
    const paint = (m: Draw3D) => {
      performance.mark("lumarel:3d-loaded");
      m.draw(canvas, spec);
      performance.mark("lumarel:3d-drawn");
    };
    if (loaded) {
      try {
        paint(loaded);
      } catch {
        setFailed(true);
      }
      return;
    }
    track(
      load3D()
        .then(paint)
        .catch(() => setFailed(true)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, failed]);
  if (failed) return <Primitive3D {...p} shape={spec.object === "cube" ? "cube" : spec.object === "torus" ? "torus" : "sphere"} color={spec.color} />;
  return (
    <div data-kit="Scene3D" style={box(p)}>
      <canvas ref={ref} width={pixels(w, spec.ratio)} height={pixels(h, spec.ratio)} style={{ display: "block", width: "100%", height: "100%" }} />
    </div>
  );
}
