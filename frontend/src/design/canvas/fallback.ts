// Without a live page the design page draws the scene itself; the hit
// boxes then come from that drawing instead of a frame's rects.
import type { Box } from "@lumarel/scene";
import { useEffect } from "react";

import type { Design } from "../../bridge/types";
import { useDesign } from "../store";
import { locate, TEXT_KINDS } from "../doc/ops";
import { knownScene } from "../doc/queue";

const round1 = (v: number) => Math.round(v * 10) / 10;

// drawnBoxes measures every drawn layer of the first slide's drawing (it
// holds the whole wide poster) in poster px.
export function drawnBoxes(drawing: Element, posterWidth: number, types: (id: string) => string | undefined): Box[] {
  const origin = drawing.getBoundingClientRect();
  const scale = origin.width > 0 ? origin.width / posterWidth : 1;
  const out: Box[] = [];
  for (const el of Array.from(drawing.querySelectorAll("[data-layer]"))) {
    const id = el.getAttribute("data-layer")!;
    const r = el.getBoundingClientRect();
    const b: Box = { id, kind: "layer", x: round1((r.left - origin.left) / scale), y: round1((r.top - origin.top) / scale), w: round1(r.width / scale), h: round1(r.height / scale) };
    const parent = el.parentElement?.closest("[data-layer]");
    if (parent && drawing.contains(parent)) b.parent = parent.getAttribute("data-layer")!;
    const type = types(id);
    if (type && TEXT_KINDS.has(type)) b.text = true;
    if (type === "image") b.role = "image";
    out.push(b);
  }
  return out;
}

export function useDrawnBoxes(design: Design, board: () => HTMLElement | null): void {
  const drawn = useDesign((s) => s.live[design.id] === null);
  useEffect(() => {
    if (!drawn) return;
    const root = board();
    if (!root) return;
    let queued = 0;
    const measure = () => {
      queued = 0;
      const drawing = root.querySelector(".scene-slide");
      if (!drawing) return;
      const scene = knownScene(design.id);
      const types = (id: string) => {
        const type = scene ? locate(scene, id)?.layer.type : undefined;
        return typeof type === "string" ? type : undefined;
      };
      const boxes = drawnBoxes(drawing, design.width * Math.max(1, design.frames), types);
      const was = useDesign.getState().boxes[design.id];
      if (JSON.stringify(was) !== JSON.stringify(boxes)) useDesign.setState((s) => ({ boxes: { ...s.boxes, [design.id]: boxes } }));
    };
    const later = () => {
      if (!queued) queued = requestAnimationFrame(measure);
    };
    const mo = new MutationObserver(later);
    mo.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
    later();
    return () => {
      mo.disconnect();
      if (queued) cancelAnimationFrame(queued);
    };
  }, [drawn, design.id, design.width, design.frames, board]);
}
