// trace turns a picture's dark (or opaque) pixels into a filled outline:
// the pixel edges between "on" and "off" are chained into loops (outer
// loops clockwise, holes the other way, so the non-zero rule fills them
// right) and then thinned.
import { polygonPath, type Pt } from "./path";

export interface Bitmap {
  width: number;
  height: number;
  data: ArrayLike<number>; // RGBA bytes
}

export interface TraceOpts {
  threshold?: number; // 0..255: luminance below it is "on" (default 128)
  alpha?: boolean; // use alpha instead of luminance: alpha at or above the threshold is "on"
  tol?: number; // thinning tolerance in pixels (default 1)
  scale?: number; // output pixels per input pixel
}

function rdp(pts: Pt[], tol: number): Pt[] {
  if (pts.length < 4) return pts;
  const keep = new Uint8Array(pts.length);
  keep[0] = keep[pts.length - 1] = 1;
  const stack: [number, number][] = [[0, pts.length - 1]];
  while (stack.length) {
    const [a, b] = stack.pop()!;
    let best = -1, dmax = tol;
    const [ax, ay] = pts[a], [bx, by] = pts[b];
    const len = Math.hypot(bx - ax, by - ay) || 1;
    for (let i = a + 1; i < b; i++) {
      const d = Math.abs((bx - ax) * (ay - pts[i][1]) - (ax - pts[i][0]) * (by - ay)) / len;
      if (d > dmax) {
        dmax = d;
        best = i;
      }
    }
    if (best >= 0) {
      keep[best] = 1;
      stack.push([a, best], [best, b]);
    }
  }
  return pts.filter((_, i) => keep[i]);
}

export function traceBitmap(img: Bitmap, o: TraceOpts = {}): string {
  const { width: W, height: H, data } = img;
  const th = o.threshold ?? 128;
  const on = new Uint8Array(W * H);
  for (let i = 0; i < W * H; i++) {
    const r = data[i * 4], g = data[i * 4 + 1], b = data[i * 4 + 2], a = data[i * 4 + 3];
    on[i] = o.alpha ? (a >= th ? 1 : 0) : a >= 128 && 0.299 * r + 0.587 * g + 0.114 * b < th ? 1 : 0;
  }
  const at = (x: number, y: number) => (x >= 0 && y >= 0 && x < W && y < H ? on[y * W + x] : 0);
  // Directed edges keyed by their start corner; the "on" side is on the
  // right of travel (clockwise on screen).
  const W1 = W + 1;
  const next = new Map<number, number[]>();
  const add = (x0: number, y0: number, x1: number, y1: number) => {
    const k = y0 * W1 + x0;
    const v = y1 * W1 + x1;
    const l = next.get(k);
    if (l) l.push(v);
    else next.set(k, [v]);
  };
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      if (!on[y * W + x]) continue;
      if (!at(x, y - 1)) add(x, y, x + 1, y);
      if (!at(x + 1, y)) add(x + 1, y, x + 1, y + 1);
      if (!at(x, y + 1)) add(x + 1, y + 1, x, y + 1);
      if (!at(x - 1, y)) add(x, y + 1, x, y);
    }
  }
  const s = o.scale ?? 1;
  const tol = o.tol ?? 1;
  let d = "";
  for (const start of [...next.keys()]) {
    while ((next.get(start)?.length ?? 0) > 0) {
      const loop: Pt[] = [];
      let cur = start;
      let prev = -1;
      for (let guard = 0; guard < 4 * W1 * (H + 1); guard++) {
        const outs = next.get(cur);
        if (!outs || !outs.length) break;
        // At a corner shared by two diagonal pixels take the right turn, so
        // the two pixels stay apart.
        let pick = 0;
        if (outs.length > 1 && prev >= 0) {
          const px = prev % W1, py = Math.floor(prev / W1), cx = cur % W1, cy = Math.floor(cur / W1);
          const dx = cx - px, dy = cy - py;
          pick = Math.max(0, outs.findIndex((v) => {
            const nx = (v % W1) - cx, ny = Math.floor(v / W1) - cy;
            return dx * ny - dy * nx > 0;
          }));
        }
        const nxt = outs.splice(pick, 1)[0];
        loop.push([(cur % W1) * s, Math.floor(cur / W1) * s]);
        prev = cur;
        cur = nxt;
        if (cur === start) break;
      }
      if (loop.length > 2) {
        // Keep only the corners, then thin.
        const corners = loop.filter((p, i) => {
          const a = loop[(i - 1 + loop.length) % loop.length], b = loop[(i + 1) % loop.length];
          return (p[0] - a[0]) * (b[1] - p[1]) - (p[1] - a[1]) * (b[0] - p[0]) !== 0;
        });
        // A ring is thinned as two open halves split at the point farthest
        // from its start (thinning needs two distinct ends).
        let far = 0;
        for (let i = 1; i < corners.length; i++) {
          if (Math.hypot(corners[i][0] - corners[0][0], corners[i][1] - corners[0][1]) > Math.hypot(corners[far][0] - corners[0][0], corners[far][1] - corners[0][1])) far = i;
        }
        const first = rdp(corners.slice(0, far + 1), tol * s);
        const second = rdp([...corners.slice(far), corners[0]], tol * s);
        d += polygonPath([...first, ...second.slice(1, -1)]);
      }
    }
  }
  return d;
}

// trace traces a bitmap at once, or loads a picture address first (then it
// answers a promise).
export function trace(src: Bitmap | string, o: TraceOpts = {}): string | Promise<string> {
  if (typeof src !== "string") return traceBitmap(src, o);
  return new Promise((ok, fail) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => {
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext("2d");
      if (!g) return fail(new Error("trace: no 2D canvas"));
      g.drawImage(img, 0, 0);
      ok(traceBitmap(g.getImageData(0, 0, c.width, c.height), o));
    };
    img.onerror = () => fail(new Error(`trace: picture did not load: ${src}`));
    img.src = src;
  });
}
