// The export dialog: scale and format, what the export writes, then the
// progress with a line of banter, and where the file went.
import { useId, useState } from "react";

import type { Design } from "../bridge/types";
import { Dialog } from "../ui/Dialog";
import { DEFAULT_FORMAT, DEFAULT_SCALE, exportDescription, FORMATS, outputLine, percent, SCALES } from "./exporting";
import { useExport } from "./useExport";

export function Choice<T extends string | number>(props: { label: string; value: T; options: readonly { value: T; label: string }[]; onChange: (v: T) => void }) {
  const id = useId();
  return (
    <div className="field">
      <span id={id}>{props.label}</span>
      <div className="segmented" role="radiogroup" aria-labelledby={id}>
        {props.options.map((o) => (
          <button
            key={String(o.value)}
            type="button"
            role="radio"
            aria-checked={o.value === props.value}
            className={o.value === props.value ? "segment on" : "segment"}
            onClick={() => props.onChange(o.value)}
          >
            {o.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export const SCALE_OPTIONS = SCALES.map((s) => ({ value: s as number, label: `${s}x` }));

export function ExportDialog({ open, onClose, projectId, design }: { open: boolean; onClose: () => void; projectId: string; design: Design }) {
  const [scale, setScale] = useState<number>(DEFAULT_SCALE);
  const [format, setFormat] = useState<string>(DEFAULT_FORMAT);
  const ex = useExport(projectId, design.id);
  const busy = ex.phase === "busy";
  const close = () => {
    if (busy) return;
    ex.clear();
    onClose();
  };
  const pct = percent(ex.shown);

  return (
    <Dialog open={open} onClose={close} dismissable={!busy} title="Export" description={exportDescription(design)} className="export-dialog">
      {busy ? (
        <div className="export-progress" aria-live="polite">
          <div className="export-progress-head">
            <span>Exporting your poster</span>
            <span className="export-pct">{pct >= 100 ? "Done" : `${pct}%`}</span>
          </div>
          <div className="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
            <div className="bar-fill" style={{ width: `${ex.shown}%` }} />
          </div>
          <p className="banter">{ex.banter}</p>
        </div>
      ) : (
        <div className="form">
          <Choice label="Scale" value={scale} options={SCALE_OPTIONS} onChange={setScale} />
          <Choice label="Format" value={format} options={FORMATS} onChange={setFormat} />
          <div className="field output">
            <span>Output</span>
            <span className="output-line">{outputLine(design, scale, format)}</span>
          </div>
          {ex.phase === "done" && (
            <p className="export-saved">
              <span>Saved to {ex.path}</span>{" "}
              <button type="button" className="link" onClick={ex.reveal}>
                Show in folder
              </button>
            </p>
          )}
          {ex.phase === "failed" && <p className="form-error danger">{ex.error}</p>}
        </div>
      )}
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={busy} onClick={close}>
          {ex.phase === "done" ? "Close" : "Cancel"}
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={() => ex.run(scale, format)}>
          {ex.phase === "done" ? "Export again" : "Export"}
        </button>
      </div>
    </Dialog>
  );
}
