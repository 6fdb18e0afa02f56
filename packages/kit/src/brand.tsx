// Brand pieces: corner marks and slide dots, decorative edges, the logo
// lockup.
import { type ReactNode } from "react";

import { CHEVRON } from "./type";
import { head, text } from "./theme";
import { box, col, num, str, themeProp, type Props } from "./util";

// Marks: corner ticks on every slide, page dots and, on carousels, a
// swipe arrow on every slide but the last. The page passes the canvas.
export function Marks(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.fg);
  const frames = Math.max(1, Math.floor(num(p.canvas?.frames, 1)));
  const slide = 100 / frames;
  const tick = 28;
  const inset = 36;
  const out: ReactNode[] = [];
  for (let k = 0; k < frames; k++) {
    const left = `${k * slide}%`;
    const corners: [string, string, string][] = [
      ["top", "left", "M0 28V0H28"],
      ["top", "right", "M0 0H28V28"],
      ["bottom", "left", "M0 0V28H28"],
      ["bottom", "right", "M28 0V28H0"],
    ];
    for (const [v, h, d] of corners) {
      out.push(
        <svg
          key={`${k}${v}${h}`}
          width={tick}
          height={tick}
          viewBox="0 0 28 28"
          style={{ position: "absolute", [v]: inset, [h === "left" ? "left" : "right"]: h === "left" ? `calc(${left} + ${inset}px)` : `calc(${100 - (k + 1) * slide}% + ${inset}px)` }}
        >
          <path d={d} fill="none" stroke={c} strokeWidth="3" />
        </svg>,
      );
    }
    if (frames > 1) {
      out.push(
        <svg key={`dots${k}`} width={frames * 22} height={12} style={{ position: "absolute", bottom: inset + 8, left: `calc(${left} + ${slide / 2}% - ${frames * 11}px)` }}>
          {Array.from({ length: frames }, (_, i) => (
            <circle key={i} cx={11 + i * 22} cy={6} r={i === k ? 6 : 4} fill={c} opacity={i === k ? 1 : 0.35} />
          ))}
        </svg>,
      );
    }
    if (p.swipe === true && k < frames - 1 + (frames === 1 ? 1 : 0)) {
      out.push(
        <svg key={`swipe${k}`} width={56} height={56} viewBox="0 0 24 24" style={{ position: "absolute", bottom: inset + 40, left: `calc(${(k + 1) * slide}% - ${inset + 56}px)` }}>
          <path d={CHEVRON} fill="none" stroke={c} strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
          <path d="M4 12h10" fill="none" stroke={c} strokeWidth="2.2" strokeLinecap="round" opacity="0.5" />
        </svg>,
      );
    }
  }
  return (
    <div data-kit="Marks" style={box(p, { pointerEvents: "none" })}>
      {out}
    </div>
  );
}

export function Domes(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.accent);
  const n = Math.max(1, Math.floor(num(p.count, 5)));
  const edge = str(p.edge, "bottom");
  const W = 100 * n, H = 50;
  let d = "";
  for (let i = 0; i < n; i++) d += `M${i * 100} 50A50 50 0 0 1 ${i * 100 + 100} 50Z`;
  const turn: Record<string, string> = { bottom: "", top: "rotate(180deg)", left: "rotate(90deg)", right: "rotate(-90deg)" };
  const side = edge === "left" || edge === "right";
  return (
    <div data-kit="Domes" style={box(p, { display: "flex", alignItems: edge === "top" ? "flex-start" : "flex-end", justifyContent: edge === "left" ? "flex-start" : edge === "right" ? "flex-end" : "center" })}>
      <svg viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="xMidYMax meet" style={{ width: side ? undefined : "100%", height: side ? "100%" : undefined, transform: turn[edge] }}>
        <path d={d} fill={c} />
      </svg>
    </div>
  );
}

const DIRS: Record<string, number> = { right: 0, down: 90, left: 180, up: 270 };

export function Chevrons(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.accent);
  const n = Math.max(1, Math.floor(num(p.count, 3)));
  const dir = str(p.dir, "right");
  const vertical = dir === "up" || dir === "down";
  // A frame with a width only gives no height to take per cent of: the
  // row is then as high as its chevrons drawn side by side need.
  const free = p.h === undefined && typeof p.w === "number";
  const h = free ? (vertical ? p.w * 1.1 * n : (p.w * 0.9) / n / 0.6 / 0.8) : undefined;
  return (
    <div data-kit="Chevrons" style={box(free ? { ...p, h } : p, { display: "flex", flexDirection: vertical ? "column" : "row", alignItems: "center", justifyContent: "center", gap: "2%" })}>
      {Array.from({ length: n }, (_, i) => (
        <svg key={i} viewBox="0 0 60 100" style={{ height: vertical ? `${90 / n}%` : "80%", maxWidth: `${90 / n}%`, transform: `rotate(${DIRS[dir] ?? 0}deg)`, opacity: 0.4 + (0.6 * (i + 1)) / n }}>
          <path d="M0 0H24L60 50L24 100H0L36 50Z" fill={c} />
        </svg>
      ))}
    </div>
  );
}

// Mark is the brand's logo as a small mark: the logo picture, else the
// name's first letter in a circle.
export function Mark(p: Props) {
  const t = themeProp(p);
  const size = num(p.size, 48);
  const logo = str(p.logo);
  if (logo) return <img src={logo} alt={str(p.name)} style={{ height: size, width: "auto", display: "block" }} />;
  const ch = str(p.name, "B").trim().charAt(0).toUpperCase() || "B";
  return (
    <svg width={size} height={size} viewBox="0 0 48 48" style={{ display: "block", flex: "none" }}>
      <circle cx="24" cy="24" r="24" fill={col(p.bg, t, t.accent)} />
      <text x="24" y="25" textAnchor="middle" dominantBaseline="middle" fontFamily={head(t)} fontWeight="800" fontSize="26" fill={col(p.color, t, t.bg)}>
        {ch}
      </text>
    </svg>
  );
}

export function Lockup(p: Props) {
  const t = themeProp(p);
  // "src" and "height" are the logo file and the mark's height as the
  // design page inserts them.
  const size = typeof p.height === "number" ? num(p.height, 58) / 1.2 : num(p.size, 48);
  const logo = str(p.logo) || str(p.src);
  return (
    <div data-kit="Lockup" style={{ display: "flex", alignItems: "center", gap: size * 0.35, color: col(p.color, t, t.fg) }}>
      <Mark {...p} logo={logo} size={size * 1.2} />
      {str(p.name) ? <div style={{ fontFamily: text(t), fontWeight: 700, fontSize: size * 0.75, lineHeight: 1, letterSpacing: "-0.01em" }}>{str(p.name)}</div> : null}
    </div>
  );
}
