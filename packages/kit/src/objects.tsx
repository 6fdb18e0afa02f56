// Objects: drawn things with light and depth. Extrude, IsoBox, Coin,
// CoinStack, Receipt, Phone and Spark draw SVG (the page puts them in an
// SVG frame); the others are boxes that fill their layer.
import { useMemo, type CSSProperties, type ReactNode } from "react";

import { mix, on, shade, withAlpha } from "./color";
import { polygonPath } from "./path";
import { runOps, union } from "./ops";
import { ellipsePath, isoPt, pathBox, rrect, shapeName, shapeOutline, starPath, STROKED } from "./shapes";
import { isStore, QrCode, StoreBadge } from "./stores";
import { HEAD_FAMILY, head, MONO, text, type T } from "./theme";
import { arr, box, col, ID, num, str, themeProp, type Props } from "./util";
import { faceName, glyphOutlines } from "./vector";

// hardShadow: a flat offset shadow, the poster look's solid drop.
export function hardShadow(color: string, x = 8, y = 8): string {
  return `${x}px ${y}px 0 ${color}`;
}

// panel: the style of a rounded content panel in the theme.
export function panel(t: T, o: { bg?: string; radius?: number; pad?: number; shadow?: boolean } = {}): CSSProperties {
  const bg = o.bg ?? mix(t.bg, "#ffffff", 0.6);
  return {
    background: bg,
    color: on(bg, t.fg, t.bg),
    borderRadius: o.radius ?? 32,
    padding: o.pad ?? 40,
    boxShadow: o.shadow === false ? undefined : `0 24px 60px ${withAlpha("#000000", 0.18)}, 0 2px 6px ${withAlpha("#000000", 0.08)}`,
    boxSizing: "border-box",
  };
}

export function Extrude(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.accent);
  const depth = Math.max(0, Math.min(200, num(p.depth, 40)));
  const a = (num(p.angle, 30) * Math.PI) / 180;
  const size = num(p.size, 360);
  const steps = Math.ceil(depth / 2);
  const dx = Math.cos(a) * 2, dy = Math.sin(a) * 2;
  const side = shade(c, -0.45);
  const label = str(p.text);
  const x = 10, y = size * 0.85;
  const family = t.head || HEAD_FAMILY;
  // The letters as one outline each: fonts draw many glyphs from
  // overlapping contours (the stems and diagonal of an N), whose inner
  // edges the rim would trace. Without the vector module or the font the
  // browser sets the text itself.
  const font = label ? faceName(family, 900) : "";
  const d = useMemo(
    () => (label ? (font ? glyphOutlines(label, font, size, x, y).map((g) => union(g)).join("") : "") : rrect(x, 0, size, size, size * 0.18)),
    [label, font, size, y],
  );
  const letters = (fill: string, ox: number, oy: number, key: string | number, extra: Record<string, unknown> = {}) =>
    d ? (
      <path key={key} d={d} transform={ox || oy ? `translate(${ox} ${oy})` : undefined} fill={fill} {...extra} />
    ) : (
      <text key={key} x={x + ox} y={y + oy} fontFamily={head(t)} fontWeight="900" fontSize={size} fill={fill} {...extra}>
        {label}
      </text>
    );
  const layers: ReactNode[] = [];
  for (let i = steps; i >= 1; i--) layers.push(letters(mix(side, shade(c, -0.25), i / steps), i * dx, i * dy, i));
  const rim = { stroke: shade(c, 0.35), strokeLinejoin: "round", opacity: 0.6 };
  return (
    <g data-kit="Extrude">
      {layers}
      {/* Set by the browser, the rim goes under the face, which hides its
          inner half with every overlap in it. */}
      {d ? null : letters("none", 0, 0, "under", { ...rim, strokeWidth: 4 })}
      {letters(c, 0, 0, "face")}
      {d ? letters("none", 0, 0, "edge", { ...rim, strokeWidth: 2 }) : null}
    </g>
  );
}

export function IsoBox(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.accent);
  const w = num(p.w, 300), d = num(p.d, 300), h = num(p.h, 300);
  const o = isoPt(0, d, 0);
  const ox = -o.x + 10, oy = h + 10;
  const P = (x: number, y: number, z: number) => {
    const q = isoPt(x, y, z);
    return [q.x + ox, q.y + oy] as [number, number];
  };
  const top = polygonPath([P(0, 0, h), P(w, 0, h), P(w, d, h), P(0, d, h)]);
  const left = polygonPath([P(0, d, h), P(w, d, h), P(w, d, 0), P(0, d, 0)]);
  const right = polygonPath([P(w, 0, h), P(w, d, h), P(w, d, 0), P(w, 0, 0)]);
  const shadowC = P(w / 2, d / 2, 0);
  return (
    <g data-kit="IsoBox">
      <ellipse cx={shadowC[0] + 20} cy={shadowC[1] + 20} rx={(w + d) * 0.5} ry={(w + d) * 0.2} fill="#000" opacity="0.12" />
      <path d={left} fill={shade(c, -0.15)} />
      <path d={right} fill={shade(c, -0.4)} />
      <path d={top} fill={shade(c, 0.18)} />
    </g>
  );
}

function coin(t: T, c: string, size: number, x: number, y: number, label: string, key?: string | number) {
  const rx = size / 2, ry = size * 0.36, th = size * 0.09;
  const edge = shade(c, -0.3);
  return (
    <g key={key} transform={`translate(${x} ${y})`}>
      <path d={`M0 ${ry}V${ry + th}A${rx} ${ry} 0 0 0 ${size} ${ry + th}V${ry}Z`} fill={edge} />
      <ellipse cx={rx} cy={ry} rx={rx} ry={ry} fill={c} />
      <ellipse cx={rx} cy={ry} rx={rx * 0.8} ry={ry * 0.8} fill="none" stroke={shade(c, -0.18)} strokeWidth={size * 0.025} />
      <ellipse cx={rx * 0.8} cy={ry * 0.7} rx={rx * 0.45} ry={ry * 0.25} fill="#ffffff" opacity="0.18" />
      {label ? (
        <text x={rx} y={ry} textAnchor="middle" dominantBaseline="central" fontFamily={head(t)} fontWeight="900" fontSize={size * 0.42} fill={shade(c, -0.35)} transform={`matrix(1 0 0 0.72 0 ${ry * 0.28})`}>
          {label}
        </text>
      ) : null}
    </g>
  );
}

export function Coin(p: Props) {
  const t = themeProp(p);
  return <g data-kit="Coin">{coin(t, col(p.color, t, "#f2c94c"), num(p.size, 320), 0, 0, str(p.label))}</g>;
}

export function CoinStack(p: Props) {
  const t = themeProp(p);
  const size = num(p.size, 240);
  const n = Math.max(1, Math.min(60, Math.floor(num(p.count, 5))));
  const c = col(p.color, t, "#f2c94c");
  const step = size * 0.1;
  return (
    <g data-kit="CoinStack">
      {Array.from({ length: n }, (_, i) => coin(t, c, size, (i % 2) * size * 0.02, (n - 1 - i) * step, i === n - 1 ? str(p.label) : "", i))}
    </g>
  );
}

export function Receipt(p: Props) {
  const t = themeProp(p);
  const w = num(p.w, 420);
  const k = w / 420;
  const items = arr<unknown>(p.items).map((it) => (Array.isArray(it) ? [str(it[0]), it[1]] : [str(it), ""]));
  const line = 44;
  const h = 150 + items.length * line + 90;
  const outlineScale = `scale(${k})`;
  const paperC = col(p.bg, t, "#ffffff");
  const ink = col(p.color, t, "#1a1a1a");
  const money = (v: unknown) => (typeof v === "number" ? v.toFixed(2) : str(v));
  const outline = `M0 0H420V${h}${reverseZig(420, h)}Z`;
  return (
    <g data-kit="Receipt" transform={outlineScale}>
      <path d={outline} fill="#000" opacity="0.12" transform="translate(10 14)" />
      <path d={outline} fill={paperC} />
      <text x={210} y={64} textAnchor="middle" fontFamily={MONO} fontWeight="700" fontSize="30" fill={ink}>
        {str(p.title, "RECEIPT")}
      </text>
      <path d={`M28 96H392`} stroke={ink} strokeDasharray="6 6" strokeWidth="2" />
      {items.map(([name, price], i) => (
        <g key={i} fontFamily={MONO} fontSize="24" fill={ink}>
          <text x={28} y={140 + i * line}>{name as string}</text>
          <text x={392} y={140 + i * line} textAnchor="end">{money(price)}</text>
        </g>
      ))}
      <path d={`M28 ${120 + items.length * line}H392`} stroke={ink} strokeDasharray="6 6" strokeWidth="2" />
      <text x={28} y={170 + items.length * line} fontFamily={MONO} fontWeight="700" fontSize="28" fill={ink}>TOTAL</text>
      <text x={392} y={170 + items.length * line} textAnchor="end" fontFamily={MONO} fontWeight="700" fontSize="28" fill={ink}>
        {`${str(p.total)} ${str(p.currency)}`.trim()}
      </text>
    </g>
  );
}

// The torn bottom edge from right to left.
function reverseZig(w: number, h: number): string {
  const n = Math.max(2, Math.round(w / 24));
  let d = "";
  for (let i = 1; i <= n * 2; i++) d += `L${(w - (w * i) / (n * 2)).toFixed(2)} ${i % 2 ? h + 10 : h}`;
  return d;
}

export function Phone(p: Props) {
  const t = themeProp(p);
  const w = num(p.w, 360), h = num(p.h, w * 2.05);
  const body = col(p.body, t, "#16161a");
  const screen = col(p.screen, t, t.accent);
  const src = str(p.src);
  const clip = ID("phone");
  const r = w * 0.16;
  return (
    <g data-kit="Phone" transform={`rotate(${num(p.tilt, 0)} ${w / 2} ${h / 2})`}>
      <path d={rrect(14, 24, w, h, r)} fill="#000" opacity="0.15" />
      <path d={rrect(0, 0, w, h, r)} fill={body} />
      <clipPath id={clip}>
        <path d={rrect(w * 0.045, w * 0.045, w * 0.91, h - w * 0.09, r * 0.8)} />
      </clipPath>
      <g clipPath={`url(#${clip})`}>
        <rect x="0" y="0" width={w} height={h} fill={screen} />
        {src ? <image href={src} x="0" y="0" width={w} height={h} preserveAspectRatio="xMidYMid slice" /> : null}
      </g>
      <path d={rrect(w * 0.36, w * 0.08, w * 0.28, w * 0.075, w * 0.04)} fill={body} />
    </g>
  );
}

export function Spark(p: Props) {
  const t = themeProp(p);
  const s = num(p.size, 80);
  const c = col(p.color, t, t.accent);
  const k = 0.16;
  const d = `M${s / 2} 0C${s / 2 + s * k * 0.3} ${s / 2 - s * k} ${s / 2 + s * k} ${s / 2 - s * k * 0.3} ${s} ${s / 2}C${s / 2 + s * k} ${s / 2 + s * k * 0.3} ${s / 2 + s * k * 0.3} ${s / 2 + s * k} ${s / 2} ${s}C${s / 2 - s * k * 0.3} ${s / 2 + s * k} ${s / 2 - s * k} ${s / 2 + s * k * 0.3} 0 ${s / 2}C${s / 2 - s * k} ${s / 2 - s * k * 0.3} ${s / 2 - s * k * 0.3} ${s / 2 - s * k} ${s / 2} 0Z`;
  return (
    <g data-kit="Spark" transform={p.x !== undefined || p.y !== undefined ? `translate(${num(p.x, 0)} ${num(p.y, 0)})` : undefined}>
      <path d={d} fill={c} />
    </g>
  );
}

// Sparks scatters sparkles of different sizes over a w × h box (SVG).
export function Sparks(p: Props) {
  const n = Math.max(1, Math.floor(num(p.count, 5)));
  const w = num(p.w, 600), h = num(p.h, 400);
  let a = (Math.floor(num(p.seed, 1)) * 2654435761) >>> 0 || 1;
  const r = () => {
    a ^= a << 13; a >>>= 0; a ^= a >>> 17; a ^= a << 5; a >>>= 0;
    return a / 4294967296;
  };
  const size = num(p.size, 60);
  return (
    <g>
      {Array.from({ length: n }, (_, i) => {
        const s = size * (0.45 + r() * 0.8);
        return <Spark key={i} {...p} size={s} x={r() * (w - s)} y={r() * (h - s)} />;
      })}
    </g>
  );
}

export function Card(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.fg);
  const w = p.w !== undefined ? num(p.w, 0) : 540;
  const fg = on(c, "#111111", "#ffffff");
  return (
    <div
      data-kit="Card"
      style={{
        position: "relative",
        width: w,
        height: p.h !== undefined ? num(p.h, 0) : w / 1.586,
        borderRadius: w * 0.055,
        background: `linear-gradient(135deg, ${shade(c, 0.12)} 0%, ${c} 55%, ${shade(c, -0.25)} 100%)`,
        color: fg,
        fontFamily: text(t),
        boxShadow: `0 30px 60px ${withAlpha("#000000", 0.25)}`,
        overflow: "hidden",
        boxSizing: "border-box",
        padding: w * 0.07,
      }}
    >
      <div style={{ width: w * 0.14, height: w * 0.105, borderRadius: w * 0.018, background: "linear-gradient(135deg, #f6e08a, #c9a43c)", marginTop: w * 0.12 }} />
      <div style={{ position: "absolute", left: w * 0.07, bottom: w * 0.17, fontFamily: MONO, fontSize: w * 0.06, letterSpacing: "0.12em" }}>
        {`•••• •••• •••• ${str(p.number, "4242").slice(-4)}`}
      </div>
      <div style={{ position: "absolute", left: w * 0.07, bottom: w * 0.07, fontSize: w * 0.04, fontWeight: 600, letterSpacing: "0.06em", textTransform: "uppercase" }}>
        {str(p.name)}
      </div>
      <svg viewBox="0 0 60 36" style={{ position: "absolute", right: w * 0.07, bottom: w * 0.07, width: w * 0.14 }}>
        <circle cx="20" cy="18" r="16" fill={fg} opacity="0.55" />
        <circle cx="40" cy="18" r="16" fill={fg} opacity="0.3" />
      </svg>
    </div>
  );
}

// A tiny colouring of code: strings, numbers, comments and keywords.
const TOKEN = /(\/\/[^\n]*|#[^\n]*|"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`[^`]*`|\b\d+(?:\.\d+)?\b|\b(?:const|let|var|function|return|if|else|for|while|import|from|export|default|class|new|await|async|def|true|false|null|None|True|False)\b)/g;

export function Code(p: Props) {
  const t = themeProp(p);
  const size = num(p.size, 28);
  const bg = col(p.bg, t, "#16171d");
  const fg = on(bg, "#1b1b1f", "#e6e6ea");
  const code = str(p.code);
  const parts: ReactNode[] = [];
  let last = 0;
  let i = 0;
  for (const m of code.matchAll(TOKEN)) {
    if (m.index! > last) parts.push(code.slice(last, m.index));
    const s = m[0];
    const color = /^(\/\/|#)/.test(s) ? mix(fg, bg, 0.45) : /^["'`]/.test(s) ? "#9ece6a" : /^\d/.test(s) ? "#ff9e64" : t.accent;
    parts.push(<span key={i++} style={{ color }}>{s}</span>);
    last = m.index! + s.length;
  }
  parts.push(code.slice(last));
  return (
    <div data-kit="Code" style={box(p, { background: bg, borderRadius: size * 0.7, overflow: "hidden", boxShadow: `0 24px 60px ${withAlpha("#000000", 0.3)}`, height: p.h !== undefined ? num(p.h, 0) : "auto" })}>
      <div style={{ display: "flex", gap: size * 0.35, padding: `${size * 0.6}px ${size * 0.8}px` }}>
        {["#ff5f57", "#febc2e", "#28c840"].map((c) => (
          <div key={c} style={{ width: size * 0.45, height: size * 0.45, borderRadius: "50%", background: c }} />
        ))}
      </div>
      <pre style={{ margin: 0, padding: `0 ${size * 0.9}px ${size * 0.9}px`, fontFamily: MONO, fontSize: size, lineHeight: 1.45, color: fg, whiteSpace: "pre-wrap" }}>{parts}</pre>
    </div>
  );
}

export function Panel(p: Props & { children?: ReactNode }) {
  const t = themeProp(p);
  const st = panel(t, { bg: col(p.bg, t, t.bg), radius: num(p.radius, 32), pad: num(p.pad, 40), shadow: p.shadow !== false });
  return (
    <div data-kit="Panel" style={box(p, st)}>
      {p.children ?? (p.text ? <div style={{ fontFamily: text(t), fontSize: num(p.size, 36) }}>{str(p.text)}</div> : null)}
    </div>
  );
}

export function Banknote(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, "#7fb77e");
  const w = p.w !== undefined ? num(p.w, 0) : 640;
  const h = p.h !== undefined ? num(p.h, 0) : w * 0.47;
  const ink = shade(c, -0.55);
  const id = ID("note");
  return (
    <div data-kit="Banknote" style={{ position: "relative", width: w, height: h, boxShadow: `0 20px 40px ${withAlpha("#000000", 0.2)}` }}>
      <svg width={w} height={h} viewBox={`0 0 ${w} ${h}`} style={{ display: "block" }}>
        <defs>
          <pattern id={id} width="14" height="14" patternUnits="userSpaceOnUse" patternTransform="rotate(30)">
            <path d="M0 7H14" stroke={shade(c, -0.12)} strokeWidth="1.5" />
          </pattern>
        </defs>
        <rect width={w} height={h} fill={c} />
        <rect width={w} height={h} fill={`url(#${id})`} />
        <rect x={h * 0.06} y={h * 0.06} width={w - h * 0.12} height={h * 0.88} fill="none" stroke={ink} strokeWidth="3" opacity="0.6" />
        <ellipse cx={w * 0.66} cy={h / 2} rx={h * 0.3} ry={h * 0.34} fill={shade(c, 0.25)} stroke={ink} strokeWidth="2" opacity="0.8" />
        <text x={h * 0.14} y={h * 0.34} fontFamily={head(t)} fontWeight="900" fontSize={h * 0.24} fill={ink}>{str(p.value)}</text>
        <text x={w - h * 0.14} y={h * 0.86} textAnchor="end" fontFamily={head(t)} fontWeight="900" fontSize={h * 0.16} fill={ink}>{str(p.value)}</text>
      </svg>
    </div>
  );
}

const LIGHT: Record<string, [number, number]> = { "top-left": [30, 28], "top-right": [70, 28], top: [50, 20], left: [25, 50], right: [75, 50] };

// Where each drawn shape meets the ground, so that it stands on its shadow.
const BOTTOM: Record<string, number> = { cube: 92, cylinder: 90, cone: 90, torus: 80 };

export function Primitive3D(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.accent);
  const shape = str(p.shape, "sphere");
  const [lx, ly] = LIGHT[str(p.light, "top-left")] ?? LIGHT["top-left"];
  const g = ID("prim");
  const hi = shade(c, 0.45), lo = shade(c, -0.5);
  const flip = lx > 50;
  let body: ReactNode;
  switch (shape) {
    case "cube": {
      const f = (x: number, y: number) => [x, y] as [number, number];
      const top = polygonPath([f(50, 8), f(90, 28), f(50, 48), f(10, 28)]);
      const l = polygonPath([f(10, 28), f(50, 48), f(50, 92), f(10, 72)]);
      const r = polygonPath([f(50, 48), f(90, 28), f(90, 72), f(50, 92)]);
      body = (
        <>
          <path d={top} fill={shade(c, 0.25)} />
          <path d={l} fill={flip ? shade(c, -0.4) : c} />
          <path d={r} fill={flip ? c : shade(c, -0.4)} />
        </>
      );
      break;
    }
    case "cylinder":
      body = (
        <>
          <path d="M18 22V78A32 12 0 0 0 82 78V22Z" fill={`url(#${g}l)`} />
          <ellipse cx="50" cy="22" rx="32" ry="12" fill={shade(c, 0.25)} />
        </>
      );
      break;
    case "cone":
      body = (
        <>
          <path d="M50 6L82 78A32 12 0 0 1 18 78Z" fill={`url(#${g}l)`} />
        </>
      );
      break;
    case "torus":
      body = <path d={ellipsePath(50, 50, 42, 30) + ellipsePath(50, 48, 18, 10)} fillRule="evenodd" fill={`url(#${g})`} />;
      break;
    default:
      body = <circle cx="50" cy="50" r="42" fill={`url(#${g})`} />;
  }
  return (
    <div data-kit="Primitive3D" style={box(p)}>
      <svg viewBox="0 0 100 100" width="100%" height="100%" preserveAspectRatio="xMidYMid meet" style={{ display: "block", overflow: "visible" }}>
        <defs>
          <radialGradient id={g} cx={`${lx}%`} cy={`${ly}%`} r="75%">
            <stop offset="0" stopColor={hi} />
            <stop offset="0.45" stopColor={c} />
            <stop offset="1" stopColor={lo} />
          </radialGradient>
          <linearGradient id={`${g}l`} x1={flip ? "1" : "0"} x2={flip ? "0" : "1"}>
            <stop offset="0" stopColor={hi} />
            <stop offset="0.4" stopColor={c} />
            <stop offset="1" stopColor={lo} />
          </linearGradient>
          <radialGradient id={`${g}s`}>
            <stop offset="0" stopColor="#000" stopOpacity="0.35" />
            <stop offset="1" stopColor="#000" stopOpacity="0" />
          </radialGradient>
        </defs>
        <ellipse cx={flip ? 42 : 58} cy={(BOTTOM[shape] ?? 92) + 1} rx="40" ry="7" fill={`url(#${g}s)`} />
        {body}
      </svg>
    </div>
  );
}

export function Sticker(p: Props) {
  const t = themeProp(p);
  const bg = col(p.bg, t, t.accent);
  const size = num(p.size, 56);
  return (
    <div data-kit="Sticker" style={{ display: "inline-block", transform: `rotate(${num(p.rotate, -8)}deg)` }}>
      <div
        style={{
          background: bg,
          color: col(p.color, t, on(bg, t.fg, "#ffffff")),
          fontFamily: head(t),
          fontWeight: 900,
          fontSize: size,
          lineHeight: 1,
          padding: `${size * 0.3}px ${size * 0.55}px`,
          borderRadius: size * 0.35,
          border: `${Math.max(4, size * 0.14)}px solid #ffffff`,
          boxShadow: `0 ${size * 0.12}px ${size * 0.3}px ${withAlpha("#000000", 0.25)}`,
          whiteSpace: "nowrap",
        }}
      >
        {str(p.text)}
      </div>
    </div>
  );
}

export function Badge(p: Props) {
  if (p.kind === "qr") return <QrCode {...p} />;
  if (isStore(p.kind)) return <StoreBadge {...p} />;
  const t = themeProp(p);
  const bg = col(p.bg, t, t.accent);
  const fg = col(p.color, t, on(bg, t.fg, t.bg));
  const shape = str(p.shape, "circle");
  const d = shape === "star" ? starPath(50, 50, 16, 50, 42) : shape === "burst" ? starPath(50, 50, 12, 50, 36) : ellipsePath(50, 50, 50, 50);
  const w = p.w !== undefined ? num(p.w, 0) : num(p.size, 240);
  return (
    <div data-kit="Badge" style={{ position: "relative", width: w, height: p.h !== undefined ? num(p.h, 0) : w }}>
      <svg viewBox="0 0 100 100" width="100%" height="100%" style={{ position: "absolute", inset: 0 }}>
        <path d={d} fill={bg} />
      </svg>
      <div style={{ position: "absolute", inset: "18%", display: "flex", alignItems: "center", justifyContent: "center", textAlign: "center", fontFamily: head(t), fontWeight: 900, fontSize: w * 0.22, lineHeight: 1, color: fg }}>
        {str(p.text)}
      </div>
    </div>
  );
}

export function Shape(p: Props) {
  const t = themeProp(p);
  const fill = col(p.fill, t, t.accent);
  const stroke = typeof p.stroke === "string" && p.stroke ? col(p.stroke, t, t.fg) : undefined;
  if (p.kind === "path") return <PathShape p={p} fill={fill} stroke={stroke} />;
  const shape = shapeName(p);
  const r = num(p.radius, 0);
  const ruled = STROKED.has(shape);
  // A frame with a width only: a line is as high as its stroke needs, any
  // other shape is square.
  const free = p.h === undefined && typeof p.w === "number";
  const style = box(free ? { ...p, h: ruled ? Math.max(24, num(p.strokeWidth, 8) * 3) : p.w } : p);
  if (shape === "rect" || shape === "pill") {
    return (
      <div data-kit="Shape" style={{ ...style, background: fill, borderRadius: shape === "pill" ? 9999 : r, border: stroke ? `${num(p.strokeWidth, 4)}px solid ${stroke}` : undefined }} />
    );
  }
  // Lines and arrows are outlined in the pixels of their box, so the
  // stroke keeps its width and the head its shape.
  const bw = ruled ? num(style.width, 480) : 100;
  const bh = ruled ? num(style.height, 48) : 100;
  const d = shapeOutline(p, bw, bh);
  return (
    <div data-kit="Shape" style={style}>
      <svg viewBox={`0 0 ${bw} ${bh}`} width="100%" height="100%" preserveAspectRatio="none" style={{ display: "block", overflow: "visible" }}>
        <path
          d={d}
          fill={ruled ? (stroke ?? fill) : fill}
          stroke={ruled ? undefined : stroke}
          strokeWidth={stroke && !ruled ? num(p.strokeWidth, 4) : undefined}
          vectorEffect="non-scaling-stroke"
        />
      </svg>
    </div>
  );
}

// A path shape: "d" run through its steps ("ops"), in the pixels of the
// box it was made in ("box", else its own size), stretched to its size now.
function PathShape({ p, fill, stroke }: { p: Props; fill: string; stroke: string | undefined }) {
  const [bw, bh] = pathBox(p);
  const ops = JSON.stringify(arr(p.ops));
  const d = useMemo(() => runOps(str(p.d), JSON.parse(ops)), [p.d, ops]);
  return (
    <div data-kit="Shape" style={box(p)}>
      <svg viewBox={`0 0 ${bw} ${bh}`} width="100%" height="100%" preserveAspectRatio="none" style={{ display: "block", overflow: "visible" }}>
        <path d={d} fill={fill} stroke={stroke} strokeWidth={stroke ? num(p.strokeWidth, 4) : undefined} vectorEffect="non-scaling-stroke" />
      </svg>
    </div>
  );
}

// Defs: shared SVG definitions (a soft shadow filter, a shine gradient and
// a dot screen) to place inside an <svg>; SvgDefs holds them in a hidden
// SVG for HTML designs. Refer to them as url(#lk-soft), url(#lk-shine),
// url(#lk-dots).
export function Defs() {
  return (
    <defs>
      <filter id="lk-soft" x="-20%" y="-20%" width="140%" height="160%">
        <feDropShadow dx="0" dy="18" stdDeviation="18" floodColor="#000" floodOpacity="0.25" />
      </filter>
      <linearGradient id="lk-shine" x1="0" y1="0" x2="1" y2="1">
        <stop offset="0" stopColor="#fff" stopOpacity="0.55" />
        <stop offset="0.5" stopColor="#fff" stopOpacity="0" />
      </linearGradient>
      <pattern id="lk-dots" width="10" height="10" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">
        <circle cx="5" cy="5" r="2.2" fill="#000" />
      </pattern>
    </defs>
  );
}

export function SvgDefs() {
  return (
    <svg width="0" height="0" aria-hidden="true" style={{ position: "absolute", width: 0, height: 0 }}>
      <Defs />
    </svg>
  );
}
