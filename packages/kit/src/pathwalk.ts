// Measuring a path once and sampling it many times.
import { flatten, type PathPoint, type Pt } from "./path";

export function alongPathAt(d: string): { length: number; point: (dist: number) => PathPoint } {
  const pts: Pt[] = [];
  for (const p of flatten(d, 0.25)) {
    pts.push(...p.pts);
    if (p.closed) pts.push(p.pts[0]);
  }
  const len = [0];
  for (let i = 1; i < pts.length; i++) len.push(len[i - 1] + Math.hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]));
  const length = len[len.length - 1] ?? 0;
  const point = (dist: number): PathPoint => {
    if (pts.length === 0) return { x: 0, y: 0, angle: 0 };
    if (pts.length === 1) return { x: pts[0][0], y: pts[0][1], angle: 0 };
    // Past either end the path goes on straight.
    let lo = 0, hi = 1;
    if (dist >= length) {
      lo = pts.length - 2;
      hi = pts.length - 1;
    } else if (dist > 0) {
      lo = 0;
      hi = len.length - 1;
      while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (len[mid] <= dist) lo = mid;
        else hi = mid;
      }
    }
    const [ax, ay] = pts[lo], [bx, by] = pts[hi];
    const seg = len[hi] - len[lo] || 1;
    const t = (dist - len[lo]) / seg;
    return { x: ax + (bx - ax) * t, y: ay + (by - ay) * t, angle: (Math.atan2(by - ay, bx - ax) * 180) / Math.PI };
  };
  return { length, point };
}
