// One design's slides on the canvas. Each slide shows the design's live
// page in a frame as wide as all slides together, shifted left by its
// slide's offset, so every slide shows its own part of one wide page. A
// reload loads the next version in a hidden frame that takes the visible
// one's place once it reports ready. Without a live address the page draws
// the scene itself.
import { SceneView } from "@lumarel/kit";
import type { Box } from "@lumarel/scene";
import { useEffect, useState, type MouseEvent } from "react";

import { api } from "../bridge/bridge";
import type { Design, SceneDoc } from "../bridge/types";
import { setLiveAddress, shownVersion, startTyping } from "./live";
import { attachFrame, liveAddress, liveOrigin } from "./frames";
import { useDesign } from "./store";

export const SLIDE_GAP = 48;

// Frames run the design's code: scripts and their own origin, nothing else
// (no top navigation, popups or forms).
export const FRAME_SANDBOX = "allow-scripts allow-same-origin";

// useLiveAddress asks for the design's live address once per page.
function useLiveAddress(projectId: string, designId: string): string | null | undefined {
  const live = useDesign((s) => s.live[designId]);
  useEffect(() => {
    if (live !== undefined || !projectId) return;
    let alive = true;
    api.LiveURL(projectId, designId).then(
      (address) => alive && setLiveAddress(designId, address && liveOrigin(address) ? address : null),
      () => alive && setLiveAddress(designId, null),
    );
    return () => {
      alive = false;
    };
  }, [projectId, designId, live]);
  return live;
}

function SlideFrame(props: { design: Design; slide: number; address: string; origin: string; version: number; shown: boolean; typing: boolean }) {
  const { design, slide, version } = props;
  const [el, setEl] = useState<HTMLIFrameElement | null>(null);
  useEffect(() => {
    if (!el) return;
    return attachFrame({ el, designId: design.id, slide, version, origin: props.origin });
  }, [el, design.id, slide, version, props.origin]);
  const frames = Math.max(1, design.frames);
  return (
    <iframe
      ref={setEl}
      title={design.id}
      src={liveAddress(props.address, version)}
      sandbox={FRAME_SANDBOX}
      data-version={version}
      data-shown={props.shown ? "" : undefined}
      aria-hidden={props.shown ? undefined : true}
      tabIndex={props.shown ? undefined : -1}
      className="poster-frame"
      style={{
        left: -slide * design.width,
        width: design.width * frames,
        height: design.height,
        opacity: props.shown ? 1 : 0,
        pointerEvents: props.shown && props.typing ? "auto" : "none",
      }}
    />
  );
}

// The box under a point of the poster that holds text and may be edited by
// hand; the smallest wins.
export function textBoxAt(boxes: Box[], x: number, y: number, editable: (b: Box) => boolean): Box | null {
  let best: Box | null = null;
  for (const b of boxes) {
    if (!b.text || !editable(b)) continue;
    if (x < b.x || y < b.y || x > b.x + b.w || y > b.y + b.h) continue;
    if (!best || b.w * b.h <= best.w * best.h) best = b;
  }
  return best;
}

function SceneSlides({ projectId, design }: { projectId: string; design: Design }) {
  const version = useDesign((s) => s.version[design.id] ?? 0);
  const [doc, setDoc] = useState<SceneDoc | null>(null);
  useEffect(() => {
    let alive = true;
    api.Scene(projectId, design.id).then(
      (d) => alive && setDoc(d),
      () => alive && setDoc(null),
    );
    return () => {
      alive = false;
    };
  }, [projectId, design.id, version]);
  const frames = Math.max(1, design.frames);
  const files = `/files/${encodeURIComponent(projectId)}/`;
  return (
    <>
      {Array.from({ length: frames }, (_, i) => (
        <div key={i} className="slide" style={{ left: i * (design.width + SLIDE_GAP), width: design.width, height: design.height }}>
          <div className="scene-slide" style={{ left: -i * design.width, width: design.width * frames, height: design.height }}>
            {doc && <SceneView scene={doc.scene as never} brand={doc.brand ?? null} files={files} />}
          </div>
        </div>
      ))}
    </>
  );
}

export function PosterFrames({ projectId, design, handEditable }: { projectId: string; design: Design; handEditable: (b: Box) => boolean }) {
  const address = useLiveAddress(projectId, design.id);
  const version = useDesign((s) => s.version[design.id] ?? 0);
  useDesign((s) => s.shown[design.id]); // redraw when a slide swaps
  const boxes = useDesign((s) => s.boxes[design.id]);
  const editing = useDesign((s) => (s.editing?.designId === design.id ? s.editing : null));
  if (address === undefined) return null;
  if (address === null) return <SceneSlides projectId={projectId} design={design} />;
  const origin = liveOrigin(address)!;
  const frames = Math.max(1, design.frames);

  const onDoubleClick = (slide: number) => (e: MouseEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const x = ((e.clientX - r.left) / r.width) * design.width + slide * design.width;
    const y = ((e.clientY - r.top) / r.height) * design.height;
    const box = textBoxAt(boxes ?? [], x, y, handEditable);
    if (box) startTyping(design.id, box, slide);
  };

  return (
    <>
      {Array.from({ length: frames }, (_, i) => {
        const shown = shownVersion(design.id, i);
        const versions = shown === version ? [shown] : [shown, version];
        const typing = editing?.slide === i;
        return (
          <div key={i} className="slide" data-slide={i} style={{ left: i * (design.width + SLIDE_GAP), width: design.width, height: design.height }}>
            {versions.map((v) => (
              <SlideFrame key={v} design={design} slide={i} address={address} origin={origin} version={v} shown={v === shown} typing={typing} />
            ))}
            {!typing && <div className="slide-overlay" onDoubleClick={onDoubleClick(i)} />}
          </div>
        );
      })}
    </>
  );
}
