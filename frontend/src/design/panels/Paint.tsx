// Painting over a photo for Heal and Remove: the person paints on a copy of
// the photo (its longer side at most 1536 px) with a soft red brush.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { createPortal } from "react-dom";

import { addSpot, copyScale, type Spot } from "./heal";

export type PaintAction = "Heal" | "Remove" | "Keep to the mask";

export const BRUSH_MIN = 6;
export const BRUSH_MAX = 400;
export const nextBrush = (size: number, grow: boolean): number => Math.min(BRUSH_MAX, Math.max(BRUSH_MIN, grow ? size * 1.3 : size / 1.3));

export interface Painted {
  spots: Spot[]; // on the copy
  scale: number; // copy px per photo px
  mask: () => string; // the painted area in white, as a PNG data URL at the photo's size
  empty: boolean;
}

export function PaintOverlay({ src, action, onApply, onCancel }: { src: string; action: PaintAction; onApply: (p: Painted) => Promise<void>; onCancel: () => void }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const [size, setSize] = useState<{ w: number; h: number; scale: number } | null>(null);
  const [brush, setBrush] = useState(40);
  const [busy, setBusy] = useState(false);
  const spots = useRef<Spot[]>([]);
  const painted = useRef(false);
  const down = useRef(false);

  useEffect(() => {
    const img = new Image();
    img.onload = () => {
      const scale = copyScale(img.naturalWidth, img.naturalHeight);
      setSize({ w: Math.round(img.naturalWidth * scale), h: Math.round(img.naturalHeight * scale), scale });
    };
    img.src = src;
  }, [src]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCancel();
      if (e.key === "[" || e.key === "]") setBrush((b) => nextBrush(b, e.key === "]"));
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onCancel]);

  const at = (e: PointerEvent<HTMLCanvasElement>): [number, number] => {
    const r = e.currentTarget.getBoundingClientRect();
    return [((e.clientX - r.left) * e.currentTarget.width) / r.width, ((e.clientY - r.top) * e.currentTarget.height) / r.height];
  };
  const dab = (e: PointerEvent<HTMLCanvasElement>) => {
    const ctx = canvas.current?.getContext("2d");
    if (!ctx) return;
    const [x, y] = at(e);
    const r = brush / 2;
    ctx.globalCompositeOperation = e.altKey ? "destination-out" : "source-over";
    const g = ctx.createRadialGradient(x, y, 0, x, y, r);
    g.addColorStop(0, "rgba(255,40,40,0.55)");
    g.addColorStop(0.7, "rgba(255,40,40,0.45)");
    g.addColorStop(1, "rgba(255,40,40,0)");
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fill();
    if (!e.altKey) {
      painted.current = true;
      spots.current = addSpot(spots.current, [x, y, r]);
    }
  };
  const apply = async () => {
    const c = canvas.current;
    if (!c || !size || !painted.current) return onCancel();
    setBusy(true);
    const mask = () => {
      const out = document.createElement("canvas");
      out.width = Math.round(size.w / size.scale);
      out.height = Math.round(size.h / size.scale);
      const ctx = out.getContext("2d")!;
      ctx.drawImage(c, 0, 0, out.width, out.height);
      // Whatever was painted becomes opaque white.
      ctx.globalCompositeOperation = "source-in";
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(0, 0, out.width, out.height);
      return out.toDataURL("image/png");
    };
    try {
      await onApply({ spots: spots.current, scale: size.scale, mask, empty: false });
    } finally {
      setBusy(false);
    }
  };
  return createPortal(
    <div className="paint-overlay" role="dialog" aria-label={action}>
      {size && (
        <div className="paint-stage" style={{ aspectRatio: `${size.w} / ${size.h}` }}>
          <img src={src} alt="" />
          <canvas
            ref={canvas}
            width={size.w}
            height={size.h}
            onPointerDown={(e) => {
              down.current = true;
              e.currentTarget.setPointerCapture(e.pointerId);
              dab(e);
            }}
            onPointerMove={(e) => down.current && dab(e)}
            onPointerUp={() => (down.current = false)}
          />
        </div>
      )}
      <p className="paint-line">Paint what to {action.toLowerCase()} · [ and ] size the brush · Alt erases</p>
      <div className="paint-buttons">
        <button type="button" className="button" disabled={busy} onClick={() => void apply()}>
          {busy ? "Working…" : action}
        </button>
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>,
    document.body,
  );
}
