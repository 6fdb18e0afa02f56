// The design tab's colour field: a swatch and the value's name, opening
// the page's colour picker beside it.
import { useRef, useState } from "react";

import { ColourPopover, colourText } from "../ColourPopover";
import { useDesign } from "../store";
import { isToken, shownColour } from "./colour";
import { MIXED } from "./look";

const NO_COLOURS: never[] = [];

interface Props {
  label: string;
  value: unknown;
  allowDefault?: boolean;
  onPick: (value: string | null) => void;
}

export function ColourField({ label, value, allowDefault = true, onPick }: Props) {
  const colors = useDesign((s) => s.brandDoc?.colors ?? NO_COLOURS);
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const mixed = value === MIXED;
  const shown = mixed ? null : shownColour(value, colors);
  return (
    <div className="field colour-field">
      <span className="field-label">{label}</span>
      <button ref={button} type="button" className="colour-button" aria-label={label} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="swatch" style={{ background: shown ?? "transparent" }} />
        <span>{colourText(value, shown)}</span>
      </button>
      {!mixed && !!value && !isToken(value) && <span className="hint">Not a brand colour</span>}
      {open && button.current && (
        <ColourPopover
          anchor={button.current}
          label={label}
          value={mixed ? null : value}
          allowDefault={allowDefault}
          onClose={() => setOpen(false)}
          onPick={(v) => {
            setOpen(false);
            onPick(v);
          }}
        />
      )}
    </div>
  );
}

