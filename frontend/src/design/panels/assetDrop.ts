// An asset dragged from the Assets tab onto a poster: the image layer under
// the point gets the picture, else the picture is placed centred there.
import { useEffect } from "react";

import { posterPoint } from "../doc/geometry";
import { dropPicture } from "../doc/place";
import { useDesign } from "../store";

export const ASSET_TYPE = "application/x-lumarel-asset";

const carriesAsset = (e: DragEvent): boolean => Array.from(e.dataTransfer?.types ?? []).includes(ASSET_TYPE);

// The canvas draws its layer boxes in a layer moved and scaled by its
// camera; the point on the poster is read back through that transform.
function pointOnPoster(x: number, y: number): { x: number; y: number } | null {
  const input = document.querySelector<HTMLElement>(".canvas-input");
  const proxy = input?.querySelector<HTMLElement>(".canvas-proxy");
  const s = useDesign.getState();
  const d = s.designs.find((x) => x.id === s.designId);
  if (!input || !proxy || !d) return null;
  const r = input.getBoundingClientRect();
  const m = new DOMMatrix(getComputedStyle(proxy).transform);
  const z = m.a || 1;
  const p = posterPoint({ w: d.width, h: d.height, frames: Math.max(1, d.frames) }, (x - r.left - m.e) / z, (y - r.top - m.f) / z);
  return p.x < 0 || p.y < 0 || p.x > d.width * Math.max(1, d.frames) || p.y > d.height ? null : { x: p.x, y: p.y };
}

export function useAssetDrops(): void {
  useEffect(() => {
    const over = (e: DragEvent) => {
      if (carriesAsset(e) && (e.target as Element | null)?.closest?.(".canvas-input")) e.preventDefault();
    };
    const drop = (e: DragEvent) => {
      if (!carriesAsset(e) || !(e.target as Element | null)?.closest?.(".canvas-input")) return;
      e.preventDefault();
      let asset: { id: string; name: string };
      try {
        asset = JSON.parse(e.dataTransfer!.getData(ASSET_TYPE));
      } catch {
        return;
      }
      const at = pointOnPoster(e.clientX, e.clientY);
      const s = useDesign.getState();
      if (!at || !s.designId) return;
      const designId = s.designId;
      void dropPicture(designId, asset, at);
    };
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("drop", drop);
    };
  }, []);
}
