import { Icon, qrMatrix } from "@lumarel/kit";

// A heart icon and a QR code at fixed places on a white ground.
export default function Poster() {
  const m = qrMatrix("https://lumarel.test/p?id=42&name=Café");
  const cell = 12;
  const quiet = 4;
  const size = (m.length + quiet * 2) * cell;
  return (
    <div style={{ position: "absolute", inset: 0, background: "#ffffff" }}>
      <div data-layer="icon" style={{ position: "absolute", left: 600, top: 420 }}>
        <Icon name="ph:heart" style="fill" size={400} color="#e63946" />
      </div>
      <svg data-layer="qr" width={size} height={size} style={{ position: "absolute", left: 80, top: 900 }}>
        <rect width={size} height={size} fill="#ffffff" />
        {m.flatMap((row, r) =>
          row.map((dark, c) => (dark ? <rect key={`${r}-${c}`} x={(c + quiet) * cell} y={(r + quiet) * cell} width={cell} height={cell} fill="#000000" /> : null)),
        )}
      </svg>
    </div>
  );
}
