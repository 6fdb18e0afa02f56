// The design tab's fields. Number fields' labels can be dragged sideways;
// the value is committed when the drag ends (or on Enter/blur when typed).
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
  const [scrubbed, setScrubbed] = useState<string | null>(null);
  const drag = useRef<{ x: number; start: number; last: number } | null>(null);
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
    setScrubbed(String(d.last));
    onPreview?.(d.last);
  };
  const up = () => {
    const d = drag.current;
    drag.current = null;
    setScrubbed(null);
    if (d && d.last !== d.start) onCommit(d.last);
  };
  const typed = (text: string) => {
    const v = Number(text);
    if (text.trim() !== "" && Number.isFinite(v)) onCommit(clamp(v));
  };
  return (
    <label className="field number-field">
      <span className="field-label scrub" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}>
        {label}
      </span>
      <DraftInput
        label={label}
        inputMode="decimal"
        disabled={disabled}
        mixed={value === MIXED}
        value={scrubbed ?? (value === MIXED || value === undefined ? "" : String(value))}
        onCommit={typed}
      />
    </label>
  );
}

// An input whose typing stays a draft until Enter or leaving the field
// commits it; Escape drops the draft.
function DraftInput({ label, value, mixed, disabled, inputMode, onCommit }: { label: string; value: string; mixed: boolean; disabled?: boolean; inputMode?: "decimal"; onCommit: (text: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const text = draft;
    setDraft(null);
    onCommit(text);
  };
  return (
    <input
      inputMode={inputMode}
      aria-label={label}
      disabled={disabled}
      placeholder={mixed ? MIXED : ""}
      value={draft ?? value}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        if (e.key === "Escape") setDraft(null);
      }}
    />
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

// A text committed on Enter or when the field is left.
export function TextField({ label, value, onCommit }: { label: string; value: string | typeof MIXED; onCommit: (v: string) => void }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <DraftInput label={label} mixed={value === MIXED} value={value === MIXED ? "" : value} onCommit={(v) => v !== value && onCommit(v)} />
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
