// Number fields whose label can be dragged sideways; the value is
// committed when the drag ends (or on Enter/blur when typed).
import { useRef, useState, type PointerEvent } from "react";

import { MIXED } from "./look";
import { scrubValue, type ScrubRange } from "./scrub";

interface NumberProps extends ScrubRange {
  label: string;
  value: number | undefined | typeof MIXED;
  onPreview?: (v: number) => void;
  onCommit: (v: number) => void;
  disabled?: boolean;
}

export function NumberField({ label, value, step, min, max, onPreview, onCommit, disabled }: NumberProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const drag = useRef<{ x: number; start: number; last: number } | null>(null);
  const shown = draft ?? (value === MIXED ? "" : value === undefined ? "" : String(value));
  const clamp = (v: number) => Math.min(max ?? Infinity, Math.max(min ?? -Infinity, v));
  const down = (e: PointerEvent<HTMLSpanElement>) => {
    if (disabled || e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    const start = typeof value === "number" ? value : 0;
    drag.current = { x: e.clientX, start, last: start };
  };
  const move = (e: PointerEvent<HTMLSpanElement>) => {
    const d = drag.current;
    if (!d) return;
    d.last = scrubValue(d.start, e.clientX - d.x, { step, min, max }, { shift: e.shiftKey, alt: e.altKey });
    setDraft(String(d.last));
    onPreview?.(d.last);
  };
  const up = () => {
    const d = drag.current;
    drag.current = null;
    setDraft(null);
    if (d && d.last !== d.start) onCommit(d.last);
  };
  const commit = () => {
    if (draft === null) return;
    const v = Number(draft);
    setDraft(null);
    if (draft.trim() !== "" && Number.isFinite(v)) onCommit(clamp(v));
  };
  return (
    <label className="field number-field">
      <span className="field-label scrub" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}>
        {label}
      </span>
      <input
        inputMode="decimal"
        aria-label={label}
        disabled={disabled}
        placeholder={value === MIXED ? MIXED : ""}
        value={shown}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
          if (e.key === "Escape") setDraft(null);
        }}
      />
    </label>
  );
}

export function ReadOnly({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="field">
      <span className="field-label">{label}</span>
      <span className="field-value">{value}</span>
    </div>
  );
}

export function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="panel-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

// A text committed on Enter or when the field is left; Escape puts the
// value back.
export function TextField({ label, value, onCommit }: { label: string; value: string | typeof MIXED; onCommit: (v: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const v = draft;
    setDraft(null);
    if (v !== value) onCommit(v);
  };
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <input
        aria-label={label}
        placeholder={value === MIXED ? MIXED : ""}
        value={draft ?? (value === MIXED ? "" : value)}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
          if (e.key === "Escape") setDraft(null);
        }}
      />
    </label>
  );
}

// A switch that reads "Mixed" as neither on nor off.
export function SwitchField({ label, value, onChange }: { label: string; value: boolean | typeof MIXED; onChange: (v: boolean) => void }) {
  return (
    <label className="field switch-field">
      <span className="field-label">{label}</span>
      <input
        type="checkbox"
        aria-label={label}
        checked={value === true}
        ref={(el) => {
          if (el) el.indeterminate = value === MIXED;
        }}
        onChange={(e) => onChange(e.target.checked)}
      />
    </label>
  );
}
