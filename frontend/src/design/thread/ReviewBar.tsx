// The bar over the canvas after a turn that changed or added designs.
import { useState } from "react";

import { useDesign } from "../store";
import { failureText, keepTurn, reviewText, undoTurn } from "../turn";

export function ReviewBar() {
  const reveal = useDesign((s) => s.reveal);
  const designs = useDesign((s) => s.designs);
  const project = useDesign((s) => s.project?.name ?? "");
  const [busy, setBusy] = useState(false);
  if (!reveal) return null;
  const undo = async () => {
    setBusy(true);
    try {
      await undoTurn();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="review-bar" role="status">
      <div className="review-text">
        <span>{reviewText(reveal, designs, project)}</span>
        {reveal.failed.map((f) => (
          <span key={f.designId} className="review-failed">
            {failureText(designs, f, project)}
          </span>
        ))}
      </div>
      <button type="button" className="button" disabled={busy} onClick={undo}>
        Undo
      </button>
      <button type="button" className="button primary" disabled={busy} onClick={keepTurn}>
        Keep
      </button>
    </div>
  );
}
