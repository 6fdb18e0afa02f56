// The rest of the project board around the design on screen: the other
// designs at their board places and the section titles. Drawn in the
// design on screen's coordinates, so the canvas's camera stays its own.
import type { Design } from "../../bridge/types";
import { handEditable } from "../live";
import { PosterFrames } from "../PosterFrames";
import { useDesign } from "../store";
import { layout, type Laid } from "./board";
import { useBoard } from "./useBoard";

// Titles sit in the top of their 220 px band.
const TITLE_SIZE = 96;

export function useLaidBoard(projectId: string): Laid {
  const designs = useDesign((s) => s.designs);
  return layout(useBoard(projectId), designs);
}

export function BoardRest({ design, laid, transform }: { design: Design; laid: Laid; transform: string }) {
  const projectId = useDesign((s) => s.projectId);
  const designs = useDesign((s) => s.designs);
  const own = laid.places.find((p) => p.id === design.id);
  if (!own) return null;
  return (
    <div className="board-rest" style={{ transform }}>
      {laid.sections
        .filter((s) => s.title)
        .map((s) => (
          <h2 key={`${s.y}:${s.title}`} className="board-title" style={{ left: -own.x, top: s.y - own.y, fontSize: TITLE_SIZE }}>
            {s.title}
          </h2>
        ))}
      {laid.places
        .filter((p) => p.id !== design.id)
        .map((p) => {
          const d = designs.find((x) => x.id === p.id);
          if (!d) return null;
          return (
            <div key={p.id} className="board-design" data-design={p.id} style={{ left: p.x - own.x, top: p.y - own.y, width: p.w, height: p.h }}>
              <PosterFrames projectId={projectId} design={d} handEditable={handEditable} />
            </div>
          );
        })}
    </div>
  );
}
