// Heal painting: spots are gathered on a scaled copy of the photo and
// written in the photo's own pixels, which is what the recipe holds.
export type Spot = [number, number, number];

export const SPOTS_PER_STEP = 80;
export const RADIUS_MIN = 1;
export const RADIUS_MAX = 400;

// addSpot keeps a new spot only when it lies more than half a radius from
// the last one, so a slow stroke does not pile spots on one place.
export function addSpot(spots: readonly Spot[], s: Spot): Spot[] {
  const last = spots[spots.length - 1];
  if (last && Math.hypot(s[0] - last[0], s[1] - last[1]) <= s[2] / 2) return spots as Spot[];
  return [...spots, s];
}

// toPhoto converts spots from the copy (scale = copy px per photo px) to
// the photo's pixels, with the radius inside what a heal step accepts.
export function toPhoto(spots: readonly Spot[], scale: number): Spot[] {
  const k = scale > 0 ? 1 / scale : 1;
  return spots.map(([x, y, r]) => [Math.round(x * k), Math.round(y * k), Math.min(RADIUS_MAX, Math.max(RADIUS_MIN, Math.round(r * k)))]);
}

// healSteps splits the spots into steps of at most 80 each, oldest first,
// so a long painting keeps every spot.
export function healSteps(spots: readonly Spot[]): { type: "heal"; spots: Spot[] }[] {
  const out: { type: "heal"; spots: Spot[] }[] = [];
  for (let i = 0; i < spots.length; i += SPOTS_PER_STEP) out.push({ type: "heal", spots: spots.slice(i, i + SPOTS_PER_STEP) });
  return out;
}

// copyScale: the painting copy's longer side is at most 1536 px.
export const COPY_MAX = 1536;
export const copyScale = (w: number, h: number): number => Math.min(1, COPY_MAX / Math.max(w, h, 1));
