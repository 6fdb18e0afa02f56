// qrMatrix encodes a text as a QR code: rows of dark (true) and light
// modules, without the quiet zone.
import qrcode from "qrcode-generator";

export type Ecc = "L" | "M" | "Q" | "H";

export function qrMatrix(text: string, ecc: Ecc = "M"): boolean[][] {
  const q = qrcode(0, ecc);
  // The library reads bytes through a replaceable function; UTF-8 keeps
  // every character of the text.
  const before = qrcode.stringToBytes;
  qrcode.stringToBytes = (s: string) => Array.from(new TextEncoder().encode(s));
  try {
    q.addData(String(text), "Byte");
    q.make();
  } finally {
    qrcode.stringToBytes = before;
  }
  const n = q.getModuleCount();
  const rows: boolean[][] = [];
  for (let r = 0; r < n; r++) {
    const row: boolean[] = [];
    for (let c = 0; c < n; c++) row.push(q.isDark(r, c));
    rows.push(row);
  }
  return rows;
}

// qrPath draws the dark modules as one path of unit squares scaled by
// cell, with a quiet zone of `quiet` modules.
export function qrPath(m: boolean[][], cell: number, quiet = 0): string {
  let d = "";
  m.forEach((row, r) => {
    let c = 0;
    while (c < row.length) {
      if (!row[c]) {
        c++;
        continue;
      }
      let e = c;
      while (e < row.length && row[e]) e++;
      const x = (c + quiet) * cell, y = (r + quiet) * cell;
      d += `M${x} ${y}h${(e - c) * cell}v${cell}h${-(e - c) * cell}Z`;
      c = e;
    }
  });
  return d;
}
