// Grounds: the background and the textures laid over it.
import { withAlpha } from "./color";
import { box, col, ID, num, str, themeProp, type Props } from "./util";

// A noise tile as an SVG data address; the browser draws it.
function noise(freq: number, alpha: number, seed = 2): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240">` +
    `<filter id="n"><feTurbulence type="fractalNoise" baseFrequency="${freq}" numOctaves="3" seed="${seed}" stitchTiles="stitch"/>` +
    `<feColorMatrix values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 ${alpha} 0"/></filter>` +
    `<rect width="240" height="240" filter="url(#n)"/></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

// NoiseSheet lays a seamless noise tile over the box as one SVG pattern:
// the browser fills the box from the tile in one draw, so no seam shows
// where the poster is drawn scaled (as repeated CSS backgrounds do), and
// the noise is computed for one tile, not for the whole poster.
const TILE = 240;
function NoiseSheet({ freq, alpha, seed }: { freq: number; alpha: number; seed: number }) {
  const id = ID("noise");
  return (
    <svg width="100%" height="100%" aria-hidden="true" style={{ position: "absolute", inset: 0, display: "block", pointerEvents: "none" }}>
      <defs>
        <filter id={`${id}-f`} x="0" y="0" width="100%" height="100%" filterUnits="objectBoundingBox">
          <feTurbulence type="fractalNoise" baseFrequency={freq} numOctaves={3} seed={seed} stitchTiles="stitch" />
          <feColorMatrix values={`0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 ${alpha} 0`} />
        </filter>
        <pattern id={`${id}-p`} width={TILE} height={TILE} patternUnits="userSpaceOnUse">
          <rect width={TILE} height={TILE} filter={`url(#${id}-f)`} />
        </pattern>
      </defs>
      <rect width="100%" height="100%" fill={`url(#${id}-p)`} />
    </svg>
  );
}

export function Ground(p: Props) {
  const t = themeProp(p);
  const texture = str(p.texture, "none");
  const bg = col(p.color ?? p.bg, t, t.bg);
  const sheet = texture === "paper" ? <NoiseSheet freq={0.9} alpha={0.05} seed={4} /> : texture === "noise" ? <NoiseSheet freq={0.65} alpha={0.16} seed={9} /> : null;
  return (
    <div data-kit="Ground" style={box(p, { background: bg })}>
      {sheet}
    </div>
  );
}

export function Hatch(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.fg);
  const gap = Math.max(2, num(p.gap, 14));
  const w = Math.max(0.5, Math.min(gap, num(p.width, 2)));
  return (
    <div
      data-kit="Hatch"
      style={box(p, {
        opacity: num(p.opacity, 0.15),
        backgroundImage: `repeating-linear-gradient(${num(p.angle, 45)}deg, ${c} 0 ${w}px, transparent ${w}px ${gap}px)`,
      })}
    />
  );
}

const FADES: Record<string, string> = {
  "to-bottom": "to bottom",
  "to-top": "to top",
  "to-left": "to left",
  "to-right": "to right",
};

export function Halftone(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.fg);
  const dot = Math.max(2, num(p.dot, 10));
  const fade = str(p.fade, "to-bottom");
  const dir = FADES[fade];
  const mask = dir ? `linear-gradient(${dir}, #000, transparent)` : fade === "radial" ? "radial-gradient(closest-side, #000, transparent)" : undefined;
  return (
    <div data-kit="Halftone" style={box(p, { opacity: num(p.opacity, 0.2), overflow: "hidden", WebkitMaskImage: mask, maskImage: mask })}>
      <div
        style={{
          position: "absolute",
          inset: "-50%",
          transform: `rotate(${num(p.angle, 45)}deg)`,
          backgroundImage: `radial-gradient(circle, ${c} ${dot * 0.32}px, transparent ${dot * 0.36}px)`,
          backgroundSize: `${dot}px ${dot}px`,
        }}
      />
    </div>
  );
}

export function Grain(p: Props) {
  const amount = Math.max(0, Math.min(1, num(p.amount, 0.12)));
  const size = Math.max(0.25, num(p.size, 1));
  return (
    <div
      data-kit="Grain"
      style={box(p, {
        pointerEvents: "none",
        mixBlendMode: "multiply",
        opacity: Math.min(1, amount * 2.5),
        backgroundImage: noise(0.8 / size, 0.6, 7),
        backgroundSize: `${240 * size}px ${240 * size}px`,
      })}
    />
  );
}

const FROM: Record<string, string> = { bottom: "to top", top: "to bottom", left: "to right", right: "to left" };

export function Fade(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.bg);
  const dir = FROM[str(p.from, "bottom")] ?? "to top";
  const stop = Math.max(0, Math.min(1, num(p.stop, 0.6)));
  return (
    <div
      data-kit="Fade"
      style={box(p, { background: `linear-gradient(${dir}, ${c} 0%, ${withAlpha(c, 0.85)} ${stop * 45}%, ${withAlpha(c, 0)} ${stop * 100}%)` })}
    />
  );
}

export { ID };
