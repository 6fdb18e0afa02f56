// Look tiles, the curves box and the levels histogram of the photo tools.
import { useEffect, useRef, useState, type PointerEvent } from "react";

import { FX_HISTOGRAM, FX_LOOK } from "../../bridge/files";
import type { Step } from "./adjust";
import { CHANNELS, curvePoints, histogram, LOOKS, lookOf, movePoint, nearestPoint, resetCurves, withCurve, withLook, withLookAmount, type Channel, type Point } from "./craft";
import { Section } from "./fields";

// photoAt: the photo's address with a recipe at a longest side ("" when
// the photo is no file).
export type PhotoAt = (steps: readonly Step[], w: number) => string;

const LOOK_SIDE = FX_LOOK;
const HISTOGRAM_SIDE = FX_HISTOGRAM;

// The tiles show the recipe as written: following every move of a slider
// would ask the back end for a dozen pictures per move.
export function Looks({ recipe, tiles = recipe, photoAt, change, release, write }: { recipe: Step[]; tiles?: Step[]; photoAt: PhotoAt; change: (fx: Step[]) => void; release: () => void; write: (fx: Step[]) => void }) {
  const look = lookOf(recipe);
  const amount = typeof look?.amount === "number" ? look.amount : 1;
  const plain = photoAt(withLook(tiles, null), LOOK_SIDE);
  return (
    <Section title="Look">
      <div className="look-tiles">
        <button type="button" className="look-tile" aria-pressed={!look} onClick={() => look && write(withLook(recipe, null))}>
          {plain && <img src={plain} alt="" loading="lazy" />}
          <span>No look</span>
        </button>
        {LOOKS.map((name) => {
          const src = photoAt(withLook(tiles, name), LOOK_SIDE);
          return (
            <button key={name} type="button" className="look-tile" aria-pressed={look?.name === name} onClick={() => look?.name !== name && write(withLook(recipe, name))}>
              {src && <img src={src} alt="" loading="lazy" />}
              <span>{name}</span>
            </button>
          );
        })}
      </div>
      {look && (
        <label className="field slider-field">
          <span className="field-label">Amount</span>
          <input type="range" aria-label="Amount" min={0} max={1} step={0.01} value={amount} onChange={(e) => change(withLookAmount(recipe, Number(e.target.value)))} onPointerUp={release} onKeyUp={release} />
          <span className="field-value">{Math.round(amount * 100)}</span>
        </label>
      )}
    </Section>
  );
}

const BOX = 160;

const CHANNEL_LABEL: Record<Channel, string> = { rgb: "RGB", r: "R", g: "G", b: "B" };

const linePoints = (points: readonly Point[]): string =>
  (points.length ? points : [[0, 0] as Point, [1, 1] as Point]).map(([x, y]) => `${x * BOX},${(1 - y) * BOX}`).join(" ");

export function Curves({ recipe, change, release, write }: { recipe: Step[]; change: (fx: Step[]) => void; release: () => void; write: (fx: Step[]) => void }) {
  const [channel, setChannel] = useState<Channel>("rgb");
  const points = curvePoints(recipe, channel);
  const held = useRef(-1);
  const at = (e: PointerEvent<SVGSVGElement>): Point => {
    const r = e.currentTarget.getBoundingClientRect();
    return [(e.clientX - r.left) / r.width, 1 - (e.clientY - r.top) / r.height];
  };
  const onDown = (e: PointerEvent<SVGSVGElement>) => {
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = at(e);
    const [next, i] = movePoint(points, nearestPoint(points, p), p);
    held.current = i;
    change(withCurve(recipe, next, channel));
  };
  const onMove = (e: PointerEvent<SVGSVGElement>) => {
    if (held.current < 0) return;
    const [next, i] = movePoint(points, held.current, at(e));
    held.current = i;
    change(withCurve(recipe, next, channel));
  };
  const onUp = () => {
    if (held.current < 0) return;
    held.current = -1;
    release();
  };
  return (
    <Section title="Curves">
      <div className="choices" role="group" aria-label="Channel">
        {CHANNELS.map((c) => (
          <button key={c} type="button" className={`link channel-${c}`} aria-pressed={c === channel} onClick={() => setChannel(c)}>
            {CHANNEL_LABEL[c]}
          </button>
        ))}
      </div>
      <svg className={`curves channel-${channel}`} role="img" aria-label="Curves" width={BOX} height={BOX} viewBox={`0 0 ${BOX} ${BOX}`} onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp}>
        <rect width={BOX} height={BOX} className="curves-ground" />
        {/* The other channels' curves stay in sight, faint. */}
        {CHANNELS.filter((c) => c !== channel && curvePoints(recipe, c).length).map((c) => (
          <polyline key={c} points={linePoints(curvePoints(recipe, c))} className={`curves-line other channel-${c}`} />
        ))}
        <polyline points={linePoints(points)} className="curves-line" />
        {points.map(([x, y], i) => (
          <circle key={i} cx={x * BOX} cy={(1 - y) * BOX} r={4} className="curves-point" />
        ))}
      </svg>
      <button type="button" className="link" disabled={!recipe.some((s) => s.type === "curves")} onClick={() => write(resetCurves(recipe))}>
        Reset curves
      </button>
    </Section>
  );
}

// Histogram of the picture a levels step receives: the earlier steps only.
export function Histogram({ src }: { src: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!src) return;
    let live = true;
    const img = new Image();
    img.onload = () => {
      const out = ref.current;
      if (!live || !out || !img.naturalWidth) return;
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext("2d");
      if (!g) return;
      g.drawImage(img, 0, 0);
      const bins = histogram(g.getImageData(0, 0, c.width, c.height).data);
      const top = Math.max(1, ...bins);
      const o = out.getContext("2d");
      if (!o) return;
      o.clearRect(0, 0, out.width, out.height);
      o.fillStyle = getComputedStyle(out).color;
      bins.forEach((n, i) => {
        const h = (n / top) * out.height;
        o.fillRect(i, out.height - h, 1, h);
      });
      out.dataset.drawn = String(bins.reduce((a, b) => a + b, 0));
    };
    img.src = src;
    return () => {
      live = false;
    };
  }, [src]);
  return <canvas ref={ref} className="histogram" width={HISTOGRAM_SIDE} height={64} aria-label="Histogram" />;
}
