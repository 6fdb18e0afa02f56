// Data: charts and sequences.
import { accentOn, head, text } from "./theme";
import { arr, box, col, num, str, themeProp, type Props } from "./util";
import { shade } from "./color";

export function Bars(p: Props) {
  const t = themeProp(p);
  const values = arr(p.values).map((v) => num(v, 0));
  const labels = arr(p.labels).map((v) => str(v));
  const c = col(p.color, t, t.accent);
  const w = num(p.w, 640), h = num(p.h, 420);
  const n = Math.max(1, values.length);
  const max = Math.max(1e-9, ...values.map(Math.abs));
  const gap = w * 0.04;
  const bw = (w - gap * (n - 1)) / n;
  const base = labels.length ? h - 48 : h;
  return (
    <g data-kit="Bars">
      {values.map((v, i) => {
        const bh = (Math.abs(v) / max) * (base - 56);
        const x = i * (bw + gap);
        return (
          <g key={i}>
            <rect x={x} y={base - bh} width={bw} height={bh} rx={Math.min(16, bw / 4)} fill={i === values.length - 1 ? c : shade(c, 0.35 - (0.35 * i) / n)} />
            <text x={x + bw / 2} y={base - bh - 14} textAnchor="middle" fontFamily={head(t)} fontWeight="800" fontSize="34" fill={t.fg}>
              {String(v)}
            </text>
            {labels[i] ? (
              <text x={x + bw / 2} y={h - 12} textAnchor="middle" fontFamily={text(t)} fontSize="26" fill={t.sub}>
                {labels[i]}
              </text>
            ) : null}
          </g>
        );
      })}
    </g>
  );
}

export function Ring(p: Props) {
  const t = themeProp(p);
  const v = Math.max(0, Math.min(1, num(p.value, 0.75)));
  const size = num(p.size, 360);
  const sw = size * 0.12;
  const r = (size - sw) / 2;
  const len = 2 * Math.PI * r;
  const c = col(p.color, t, t.accent);
  return (
    <g data-kit="Ring">
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke={t.light} strokeWidth={sw} />
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke={c} strokeWidth={sw} strokeLinecap="round" strokeDasharray={`${len * v} ${len}`} transform={`rotate(-90 ${size / 2} ${size / 2})`} />
      <text x={size / 2} y={size / 2} textAnchor="middle" dominantBaseline="central" fontFamily={head(t)} fontWeight="800" fontSize={size * 0.22} fill={t.fg}>
        {str(p.label)}
      </text>
    </g>
  );
}

export function Steps(p: Props) {
  const t = themeProp(p);
  const items = arr(p.items).map((x) => str(x));
  const row = str(p.dir, "row") !== "column";
  const size = num(p.size, 32);
  const accent = col(p.accent, t, accentOn(t));
  return (
    <div data-kit="Steps" style={box(p, { display: "flex", flexDirection: row ? "row" : "column", gap: size, height: p.h !== undefined ? num(p.h, 0) : "auto" })}>
      {items.map((s, i) => (
        <div key={i} style={{ flex: row ? 1 : undefined, display: "flex", flexDirection: row ? "column" : "row", alignItems: row ? "flex-start" : "center", gap: size * 0.5 }}>
          <div style={{ width: size * 2, height: size * 2, flex: "none", borderRadius: "50%", background: accent, color: t.bg, display: "flex", alignItems: "center", justifyContent: "center", fontFamily: head(t), fontWeight: 800, fontSize: size }}>
            {i + 1}
          </div>
          <div style={{ fontFamily: text(t), fontWeight: 600, fontSize: size, lineHeight: 1.2, color: t.fg }}>{s}</div>
        </div>
      ))}
    </div>
  );
}

export function Timeline(p: Props) {
  const t = themeProp(p);
  const items = arr(p.items).map((x) => (Array.isArray(x) ? [str(x[0]), str(x[1])] : [str(x), ""]));
  const size = num(p.size, 30);
  const c = col(p.color, t, t.accent);
  return (
    <div data-kit="Timeline" style={box(p, { display: "flex", height: p.h !== undefined ? num(p.h, 0) : "auto", paddingTop: size * 0.5 })}>
      <div style={{ position: "absolute", left: 0, right: 0, top: size * 1.1, height: 4, background: t.fg, opacity: 0.25 }} />
      {items.map(([when, what], i) => (
        <div key={i} style={{ flex: 1, position: "relative", display: "flex", flexDirection: "column", gap: size * 0.5 }}>
          <div style={{ width: size * 1.2, height: size * 1.2, borderRadius: "50%", background: c, border: `4px solid ${t.bg}`, boxSizing: "border-box" }} />
          <div style={{ fontFamily: head(t), fontWeight: 800, fontSize: size * 1.2, lineHeight: 1, color: t.fg }}>{when}</div>
          <div style={{ fontFamily: text(t), fontSize: size, lineHeight: 1.25, color: t.sub, paddingRight: size }}>{what}</div>
        </div>
      ))}
    </div>
  );
}
