// Putting an asset's picture on a poster: onto the image layer under the
// point, or as a new picture centred there.
import type { Box } from "@lumarel/scene";

import type { Op } from "../../bridge/types";

// imageUnder answers the smallest image layer box that holds the point.
export function imageUnder(boxes: readonly Box[], x: number, y: number, isImage: (id: string) => boolean): Box | null {
  let best: Box | null = null;
  for (const b of boxes) {
    if (b.kind !== "layer" || !isImage(b.id)) continue;
    if (x < b.x || y < b.y || x > b.x + b.w || y > b.y + b.h) continue;
    if (!best || b.w * b.h < best.w * best.h) best = b;
  }
  return best;
}

// A picture dropped on an image layer replaces its picture and resets its
// crop position.
export const replacePictureOp = (layerId: string, assetId: string): Op => ({ op: "patch", id: layerId, patch: { props: { src: assetId, pos: null } } });

export const isPicture = (path: string): boolean => /\.(png|jpe?g|webp|gif|avif|svg)$/i.test(path);
export const isStandIn = (path: string): boolean => path.startsWith("assets/photos/");
export const askText = (name: string): string => `Put my photo "${name}" on this poster`;
export const usesText = (designs: readonly string[]): string => (designs.length ? `Used on ${designs.join(", ")}. Those designs will show a missing image until you replace it.` : "");
