// The design menu's dialogs: a new design, renaming one, deleting one.
import { useEffect, useState, type FormEvent } from "react";

import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import type { Design } from "../bridge/types";
import { DESIGN_PRESETS, MAX_SIDE, MIN_SIDE, sizeText } from "../lib/presets";
import { Dialog } from "../ui/Dialog";
import { reloadDesigns, showDesign } from "./designs";
import { useDesign } from "./store";

export const NAME_MAX = 80;
export const MIN_SLIDES = 1;
export const MAX_SLIDES = 20;
const DEFAULT_SIDE = "1200";
const DEFAULT_SLIDES = "5";

export interface NewDesignForm {
  name: string;
  format: string;
  width: string; // digits as typed, for a custom size
  height: string;
  slides: string; // digits as typed, for a carousel
}

export interface NewDesign {
  name: string;
  format: string;
  width: number;
  height: number;
  slides: number;
}

const whole = (text: string, min: number, max: number): number | null => {
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return n >= min && n <= max ? n : null;
};

// newDesign reads the dialog's fields into the call's arguments, or null
// while they do not make a design.
export function newDesign(f: NewDesignForm): NewDesign | null {
  const name = f.name.trim();
  const preset = DESIGN_PRESETS.find((p) => p.format === f.format);
  if (!name || name.length > NAME_MAX || !preset) return null;
  let { width, height } = preset;
  if (preset.format === "custom") {
    const w = whole(f.width, MIN_SIDE, MAX_SIDE);
    const h = whole(f.height, MIN_SIDE, MAX_SIDE);
    if (w === null || h === null) return null;
    width = w;
    height = h;
  }
  let slides = 1;
  if (preset.format === "carousel") {
    const n = whole(f.slides, MIN_SLIDES, MAX_SLIDES);
    if (n === null) return null;
    slides = n;
  }
  return { name, format: preset.format, width, height, slides };
}

const digits = (v: string) => v.replace(/\D+/g, "");

// useAction runs a dialog's one call at a time and keeps its failure's
// text (or the dialog's fallback sentence).
function useAction(reset: unknown) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => setError(""), [reset]);
  const run = async (work: () => Promise<void>, fallback?: string) => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (e) {
      setError(errorText(e, fallback));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}

const presetSize = (p: (typeof DESIGN_PRESETS)[number]) =>
  p.format === "carousel" ? `${sizeText(p.width, p.height)} slides` : p.format === "custom" ? "" : sizeText(p.width, p.height);

// The failure's text and the two buttons that end every dialog here; the
// confirming one submits the dialog's form unless it has its own action.
function Footer(props: { error: string; onClose: () => void; label: string; disabled: boolean; onConfirm?: () => void; danger?: boolean }) {
  return (
    <>
      {props.error && <p className="form-error danger">{props.error}</p>}
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={props.onClose}>
          Cancel
        </button>
        <button
          type={props.onConfirm ? "button" : "submit"}
          className={props.danger ? "button primary danger-fill" : "button primary"}
          disabled={props.disabled}
          onClick={props.onConfirm}
        >
          {props.label}
        </button>
      </div>
    </>
  );
}

export function NewDesignDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const projectId = useDesign((s) => s.projectId);
  const blank: NewDesignForm = { name: "", format: DESIGN_PRESETS[0].format, width: DEFAULT_SIDE, height: DEFAULT_SIDE, slides: DEFAULT_SLIDES };
  const [form, setForm] = useState(blank);
  const { busy, error, run } = useAction(open);
  useEffect(() => {
    if (open) setForm(blank);
  }, [open]);
  const ready = newDesign(form);
  const change = (k: keyof NewDesignForm, v: string) => setForm((f) => ({ ...f, [k]: v }));

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    void run(async () => {
      const d = await api.CreateDesign(projectId, ready.name, ready.format, ready.width, ready.height, ready.slides);
      onClose();
      await reloadDesigns(d.id);
      showDesign(d.id);
    }, "Couldn't create the design.");
  };

  return (
    <Dialog open={open} onClose={onClose} title="New design" description="Another design in this project. It shares the brand, fonts and assets.">
      <form className="form" onSubmit={submit}>
        <label className="field">
          <span>Name</span>
          <input
            autoFocus
            value={form.name}
            maxLength={NAME_MAX}
            placeholder="Launch story"
            onChange={(e) => change("name", e.target.value)}
          />
        </label>
        <fieldset className="field formats">
          <legend>Format</legend>
          {DESIGN_PRESETS.map((p) => (
            <label key={p.format} className={form.format === p.format ? "format picked" : "format"}>
              <input type="radio" name="format" value={p.format} checked={form.format === p.format} onChange={() => change("format", p.format)} />
              <span className="format-label">{p.label}</span>
              <span className="format-size">{presetSize(p)}</span>
            </label>
          ))}
        </fieldset>
        {form.format === "custom" && (
          <div className="field-row">
            <label className="field">
              <span>Width (px)</span>
              <input inputMode="numeric" value={form.width} onChange={(e) => change("width", digits(e.target.value))} />
            </label>
            <label className="field">
              <span>Height (px)</span>
              <input inputMode="numeric" value={form.height} onChange={(e) => change("height", digits(e.target.value))} />
            </label>
          </div>
        )}
        {form.format === "carousel" && (
          <label className="field">
            <span>Slides</span>
            <input inputMode="numeric" value={form.slides} onChange={(e) => change("slides", digits(e.target.value))} />
          </label>
        )}
        <Footer error={error} onClose={onClose} label="Create design" disabled={!ready || busy} />
      </form>
    </Dialog>
  );
}

export function RenameDesignDialog({ design, onClose }: { design: Design | null; onClose: () => void }) {
  const projectId = useDesign((s) => s.projectId);
  const [name, setName] = useState("");
  const { busy, error, run } = useAction(design);
  useEffect(() => {
    if (design) setName(design.name);
  }, [design]);
  const trimmed = name.trim();
  const ready = !!design && trimmed !== "" && trimmed !== design.name;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    void run(async () => {
      await api.RenameDesign(projectId, design!.id, trimmed);
      onClose();
      await reloadDesigns();
    });
  };

  return (
    <Dialog open={!!design} onClose={onClose} title="Rename design">
      <form className="form" onSubmit={submit}>
        <label className="field">
          <span>Name</span>
          <input autoFocus value={name} maxLength={NAME_MAX} onChange={(e) => setName(e.target.value)} />
        </label>
        <Footer error={error} onClose={onClose} label="Rename" disabled={!ready || busy} />
      </form>
    </Dialog>
  );
}

export function DeleteDesignDialog({ design, onClose }: { design: Design | null; onClose: () => void }) {
  const projectId = useDesign((s) => s.projectId);
  const { busy, error, run } = useAction(design);
  const remove = () => {
    if (!design) return;
    void run(async () => {
      await api.DeleteDesign(projectId, design.id);
      onClose();
      await reloadDesigns();
    }, "Couldn't delete the design.");
  };

  return (
    <Dialog
      open={!!design}
      onClose={onClose}
      title={design ? `Delete ${design.name}?` : ""}
      description="It moves to the project's trash folder, so it can be restored from disk."
    >
      <Footer error={error} onClose={onClose} label="Delete design" disabled={busy} onConfirm={remove} danger />
    </Dialog>
  );
}
