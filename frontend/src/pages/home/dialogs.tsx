// The projects page's dialogs: a new project, a new name, and the
// confirmations before anything leaves.
import { useId, useState, type FormEvent } from "react";

import type { Project } from "../../bridge/types";
import { PRESETS, SIDE_RULE, sideOk, sizeText } from "../../lib/presets";
import { Dialog } from "../../ui/Dialog";

export const NAME_MAX = 80;

export interface NewProject {
  name: string;
  format: string;
  width: number;
  height: number;
}

const digits = (v: string) => v.replace(/\D+/g, "");

// A project's name, at most 80 characters; focused as the dialog opens.
function NameField(props: { value: string; onChange: (v: string) => void; placeholder?: string; selected?: boolean }) {
  return (
    <label className="field">
      <span>Name</span>
      <input
        autoFocus
        value={props.value}
        maxLength={NAME_MAX}
        placeholder={props.placeholder}
        onFocus={props.selected ? (e) => e.currentTarget.select() : undefined}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}

export function NewProjectDialog(props: { onClose: () => void; onCreate: (p: NewProject) => Promise<void> }) {
  const [name, setName] = useState("");
  const [format, setFormat] = useState(PRESETS[0].format);
  const [width, setWidth] = useState("1200");
  const [height, setHeight] = useState("1200");
  const [busy, setBusy] = useState(false);
  const id = useId();

  const custom = format === "custom";
  const preset = PRESETS.find((p) => p.format === format)!;
  const sidesOk = !custom || (sideOk(width) && sideOk(height));
  const allowed = name.trim() !== "" && sidesOk && !busy;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!allowed) return;
    setBusy(true);
    try {
      await props.onCreate({
        name: name.trim(),
        format,
        width: custom ? Number(width) : preset.width,
        height: custom ? Number(height) : preset.height,
      });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      onClose={props.onClose}
      className="new-project"
      title="New project"
      description="Name it and pick the first canvas size. You can add more sizes later."
    >
      <form onSubmit={submit}>
        <NameField value={name} onChange={setName} placeholder="Summer launch" />
        <fieldset className="field formats">
          <legend>Format</legend>
          {PRESETS.map((p) => (
            <label key={p.format} className={p.format === format ? "format on" : "format"}>
              <input
                type="radio"
                name={`${id}-format`}
                value={p.format}
                checked={p.format === format}
                onChange={() => setFormat(p.format)}
              />
              <span className="format-label">{p.format === "custom" ? "Your size" : p.label}</span>
              {p.format !== "custom" && <span className="format-size">{sizeText(p.width, p.height)}</span>}
            </label>
          ))}
        </fieldset>
        {custom && (
          <div className="sides">
            <label className="field">
              <span>Width (px)</span>
              <input inputMode="numeric" value={width} onChange={(e) => setWidth(digits(e.target.value))} />
            </label>
            <label className="field">
              <span>Height (px)</span>
              <input inputMode="numeric" value={height} onChange={(e) => setHeight(digits(e.target.value))} />
            </label>
          </div>
        )}
        {!sidesOk && <p className="note danger">{SIDE_RULE}</p>}
        <div className="dialog-buttons">
          <button type="button" className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={!allowed}>
            Create project
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function RenameDialog(props: { project: Project; onClose: () => void; onSave: (name: string) => void }) {
  const [name, setName] = useState(props.project.name);
  const next = name.trim();
  const allowed = next !== "" && next !== props.project.name;
  return (
    <Dialog open onClose={props.onClose} title="Rename project">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (allowed) props.onSave(next);
        }}
      >
        <NameField value={name} onChange={setName} selected />
        <div className="dialog-buttons">
          <button type="button" className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={!allowed}>
            Save
          </button>
        </div>
      </form>
    </Dialog>
  );
}
