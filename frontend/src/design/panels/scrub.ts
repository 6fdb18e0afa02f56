// Dragging a number field's label sideways changes the value: Shift ten
// times faster, Alt ten times slower; crossing zero holds there for a few
// pixels so zero is easy to hit.
export const ZERO_HOLD = 4;

export interface ScrubRange {
  step: number;
  min?: number;
  max?: number;
}

export function scrubValue(start: number, dx: number, r: ScrubRange, keys: { shift?: boolean; alt?: boolean } = {}): number {
  const k = r.step * (keys.shift ? 10 : keys.alt ? 0.1 : 1);
  let v = start + dx * k;
  const spansZero = (r.min === undefined || r.min < 0) && (r.max === undefined || r.max > 0);
  if (spansZero && dx !== 0 && (start === 0 || Math.sign(v) !== Math.sign(start))) {
    const beyond = dx + start / k; // pixels moved past zero
    v = Math.abs(beyond) <= ZERO_HOLD ? 0 : (beyond - Math.sign(beyond) * ZERO_HOLD) * k;
  }
  if (r.min !== undefined) v = Math.max(r.min, v);
  if (r.max !== undefined) v = Math.min(r.max, v);
  const places = Math.max(0, Math.ceil(-Math.log10(k)));
  return Number(v.toFixed(Math.min(places, 6))) || 0;
}
