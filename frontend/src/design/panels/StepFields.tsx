// The fields of one photo step: one per declared parameter, by its kind.
// Each change hands on the whole new step; the caller checks it before
// writing. A step's region has its own control in the edit stack.
import { useId, useState } from "react";

import { NumberField, SwitchField, TextField } from "./fields";
import type { Step } from "./adjust";
import { filesFor, listText, readList } from "./steps";
import { fieldStep, paramsOf, type ParamSpec } from "./stepkinds";

interface Props {
  step: Step;
  // Project-relative paths of the project's files, and the brand's hex
  // colours.
  files: readonly string[];
  colours: readonly string[];
  onChange: (step: Step) => void;
  // A value that is not one (a list typed wrongly).
  onFault: (text: string) => void;
}

const labelOf = (p: ParamSpec): string => (p.unit === "px" ? `${p.name} (px)` : p.unit === "deg" ? `${p.name} (°)` : p.name);

export function StepFields({ step, files, colours, onChange, onFault }: Props) {
  const set = (name: string, v: unknown) => onChange({ ...step, [name]: v });
  return (
    <div className="step-fields">
      {paramsOf(step.type)
        .filter((p) => p.kind !== "region")
        .map((p) => (
          <Field key={p.name} p={p} value={step[p.name]} files={files} colours={colours} set={(v) => set(p.name, v)} onFault={onFault} />
        ))}
    </div>
  );
}

function Field({ p, value, files, colours, set, onFault }: { p: ParamSpec; value: unknown; files: readonly string[]; colours: readonly string[]; set: (v: unknown) => void; onFault: (text: string) => void }) {
  const label = labelOf(p);
  switch (p.kind) {
    case "number":
    case "whole":
      return (
        <NumberField
          label={label}
          value={typeof value === "number" ? value : typeof p.default === "number" ? p.default : 0}
          min={p.min}
          max={p.max}
          step={fieldStep(p)}
          onCommit={(v) => set(p.kind === "whole" ? Math.round(v) : v)}
        />
      );
    case "switch":
      return <SwitchField label={label} value={value === true} onChange={set} />;
    case "colour":
      return <ColourText label={label} value={typeof value === "string" ? value : ""} fallback={typeof p.default === "string" ? p.default : ""} colours={colours} set={set} />;
    case "choice":
      return (
        <label className="field">
          <span className="field-label">{label}</span>
          <select aria-label={p.name} value={typeof value === "string" ? value : ""} onChange={(e) => set(e.target.value)}>
            {!p.required && <option value="">{typeof p.default === "string" ? `default (${p.default})` : "none"}</option>}
            {p.required && !value && <option value="">Choose…</option>}
            {(p.choices ?? []).map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </label>
      );
    case "file":
    case "source": {
      // Any project path may be typed (looks live in brand/looks); the
      // project's suitable files, and for a source the brand's colours,
      // are suggested.
      const offered = [...(p.kind === "source" ? colours : []), ...filesFor(p, files)];
      const hint = offered.length ? undefined : p.accept === "cube" ? "a .cube file in the project, such as brand/looks/film.cube" : "a picture in the project";
      return <FileField label={label} name={p.name} value={typeof value === "string" ? value : ""} offered={offered} hint={hint} set={set} />;
    }
    case "curve":
    case "matrix":
    case "spots":
      return (
        <TextField
          label={label}
          value={listText(p.kind, value)}
          onCommit={(text) => {
            const list = readList(p.kind as "curve" | "matrix" | "spots", text);
            if (list) set(list);
            else onFault(p.kind === "curve" ? `${p.name}: points as "x y", separated by commas` : p.kind === "spots" ? `${p.name}: spots as "x y r", separated by commas` : `${p.name}: 9 numbers`);
          }}
        />
      );
    case "stops": {
      const stops = Array.isArray(value) ? (value as [number, string][]) : [];
      const setStop = (i: number, s: [number, string]) => set(stops.map((q, j) => (j === i ? s : q)));
      return (
        <fieldset className="field-list" aria-label={label}>
          <legend className="field-label">{label}</legend>
          {stops.map(([pos, colour], i) => (
            <div key={i} className="field-row">
              <NumberField label={`Stop ${i + 1} position`} value={pos} min={0} max={1} step={0.01} onCommit={(v) => setStop(i, [v, colour])} />
              <ColourText label={`Stop ${i + 1} colour`} value={colour} fallback="" colours={colours} set={(c) => setStop(i, [pos, c])} />
              <button type="button" className="link" onClick={() => set(stops.filter((_, j) => j !== i))}>
                Remove stop
              </button>
            </div>
          ))}
          <button type="button" className="link" onClick={() => set([...stops, [1, stops.at(-1)?.[1] ?? colours[0] ?? "#ffffff"]])}>
            Add stop
          </button>
        </fieldset>
      );
    }
    case "colours": {
      const list = Array.isArray(value) ? (value as string[]) : [];
      return (
        <fieldset className="field-list" aria-label={label}>
          <legend className="field-label">{label}</legend>
          {list.map((c, i) => (
            <ColourText key={i} label={`${p.name} ${i + 1}`} value={c} fallback="" colours={colours} set={(v) => set(list.map((q, j) => (j === i ? v : q)))} />
          ))}
        </fieldset>
      );
    }
  }
  return null;
}

// A path typed, or picked from the suggestions; committed on Enter, on
// leaving the field, or when a suggestion is picked.
function FileField({ label, name, value, offered, hint, set }: { label: string; name: string; value: string; offered: readonly string[]; hint?: string; set: (v: string) => void }) {
  const list = useId();
  const [draft, setDraft] = useState<string | null>(null);
  const commit = (text: string) => {
    setDraft(null);
    if (text.trim() !== value) set(text.trim());
  };
  return (
    <label className="field file-field">
      <span className="field-label">{label}</span>
      <input
        aria-label={name}
        list={list}
        placeholder={hint ?? "Choose a file…"}
        value={draft ?? value}
        onChange={(e) => (offered.includes(e.target.value) ? commit(e.target.value) : setDraft(e.target.value))}
        onBlur={() => draft !== null && commit(draft)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && draft !== null) commit(draft);
          if (e.key === "Escape") setDraft(null);
        }}
      />
      <datalist id={list}>
        {offered.map((f) => (
          <option key={f} value={f} />
        ))}
      </datalist>
    </label>
  );
}

// A colour typed as hex, or picked from the brand's colours.
function ColourText({ label, value, fallback, colours, set }: { label: string; value: string; fallback: string; colours: readonly string[]; set: (v: string) => void }) {
  return (
    <div className="colour-text">
      <TextField label={label} value={value} onCommit={(v) => set(v.trim())} />
      <span className="swatches">
        <span className="swatch" title={value || fallback} style={{ background: value || fallback || "transparent" }} />
        {colours.map((c) => (
          <button key={c} type="button" className="swatch" aria-label={`${label} ${c}`} aria-pressed={c === value} style={{ background: c }} onClick={() => set(c)} />
        ))}
      </span>
    </div>
  );
}
