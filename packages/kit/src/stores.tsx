// Badges with a fixed look: the two app store badges and a QR code. They
// keep their official black and white whatever the theme.
import { qrMatrix, qrPath } from "./qr";
import { rrect } from "./shapes";
import { num, str, type Props } from "./util";

const SANS = "'Helvetica Neue', Helvetica, Arial, sans-serif";

// An apple with a bite and a leaf, in a 24 × 24 box.
const APPLE =
  "M12 7.2C10.4 6.1 7.6 6 6 8.5 4.3 11.2 5 15.6 7.5 18.6c1.2 1.4 2.3 2 3.3 1.6.6-.2 1-.4 1.2-.4s.6.2 1.2.4c1 .4 2.1-.2 3.3-1.6 1.2-1.5 2-3.1 2.3-4.5-1.7-.8-2.6-2.4-2.5-4.1.1-1.4.8-2.5 1.9-3.2C16.9 5.5 14.2 5.8 12 7.2Z" +
  "M12.2 6C12.3 4.2 13.5 2.7 15.2 2.2 15.1 4 13.9 5.5 12.2 6Z";

// The store names, and the small line above them.
const STORES: Record<string, { small: string; big: string }> = {
  appstore: { small: "Download on the", big: "App Store" },
  googleplay: { small: "GET IT ON", big: "Google Play" },
};

export const isStore = (kind: unknown): boolean => typeof kind === "string" && kind in STORES;

function PlayMark({ x, y, s }: { x: number; y: number; s: number }) {
  // The four-coloured play triangle, s high.
  const w = s * 0.86;
  const m = s / 2;
  return (
    <g transform={`translate(${x} ${y})`}>
      <path d={`M0 0L${w * 0.62} ${m}L0 ${s}Z`} fill="#00d7fe" />
      <path d={`M0 0L${w} ${m * 0.98}L${w * 0.62} ${m}Z`} fill="#00f076" />
      <path d={`M0 ${s}L${w} ${m * 1.02}L${w * 0.62} ${m}Z`} fill="#ff3a44" />
      <path d={`M${w * 0.62} ${m}L${w} ${m * 0.98}V${m * 1.02}Z`} fill="#ffd400" />
    </g>
  );
}

// StoreBadge: a black store badge `height` px high, as wide as the box
// (else three and a third times its height).
export function StoreBadge(p: Props) {
  const kind = str(p.kind);
  const store = STORES[kind] ?? STORES.appstore;
  const h = num(p.height, num(p.h, 72));
  const w = num(p.w, h * 3.3);
  const pad = h * 0.16;
  const glyph = h * 0.56;
  const tx = pad + glyph + h * 0.16;
  // The name's size, kept inside a narrow box (a sans letter is about
  // 0.56 of its size wide).
  const big = Math.max(1, Math.min(h * 0.34, (w - tx - pad) / (store.big.length * 0.56)));
  return (
    <div data-kit="Badge" style={{ position: "relative", width: w, height: h }}>
      <svg viewBox={`0 0 ${w} ${h}`} width={w} height={h} style={{ display: "block" }}>
        <path d={rrect(0.5, 0.5, w - 1, h - 1, h * 0.16)} fill="#000000" stroke="#a6a6a6" strokeWidth="1" />
        {kind === "googleplay" ? (
          <PlayMark x={pad} y={(h - glyph) / 2} s={glyph} />
        ) : (
          <path d={APPLE} fill="#ffffff" transform={`translate(${pad} ${(h - glyph) / 2}) scale(${glyph / 24})`} />
        )}
        <text x={tx} y={h * 0.4} fontFamily={SANS} fontSize={h * 0.17} fill="#ffffff">
          {store.small}
        </text>
        <text x={tx} y={h * 0.78} fontFamily={SANS} fontWeight="600" fontSize={big} fill="#ffffff">
          {store.big}
        </text>
      </svg>
    </div>
  );
}

// QrCode: the `link` as a QR code `height` px square (no wider than the
// box), dark on white with its quiet zone.
export function QrCode(p: Props) {
  const h = num(p.height, num(p.h, 172));
  const side = Math.max(1, Math.min(h, num(p.w, h)));
  const m = qrMatrix(str(p.link, str(p.text)) || " ");
  const n = m.length + 8;
  return (
    <div data-kit="Badge" style={{ position: "relative", width: side, height: side }}>
      <svg viewBox={`0 0 ${n} ${n}`} width={side} height={side} shapeRendering="crispEdges" style={{ display: "block" }}>
        <rect width={n} height={n} fill="#ffffff" />
        <path d={qrPath(m, 1, 4)} fill="#000000" />
      </svg>
    </div>
  );
}
