// The colour field of the design tab: brand swatches first (picked as
// tokens), then a custom colour that may join the brand.
import { useState } from "react";

import { useDesign } from "../store";
import { addBrandColour } from "./actions";
import { brandRoleFor, isToken, normalHex, rememberColour, roleTitle, shownColour, tokenOf } from "./colour";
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
  const mixed = value === MIXED;
  const shown = mixed ? null : shownColour(value, colors);
  const text = mixed ? MIXED : value === undefined || value === null || value === "" ? "Default" : isToken(value) ? roleTitle(value.slice(6)) : (shown ?? String(value));
  return (
    <div className="field colour-field">
      <span className="field-label">{label}</span>
      <button type="button" className="colour-button" aria-label={label} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="swatch" style={{ background: shown ?? "transparent" }} />
        <span>{text}</span>
      </button>
      {!mixed && !!value && !isToken(value) && <span className="hint">Not a brand colour</span>}
      {open && (
        <ColourPanel
          allowDefault={allowDefault}
          current={shown}
          onPick={(v) => {
            setOpen(false);
            onPick(v);
          }}
        />
      )}
    </div>
  );
}

function ColourPanel({ allowDefault, current, onPick }: { allowDefault: boolean; current: string | null; onPick: (v: string | null) => void }) {
  const colors = useDesign((s) => s.brandDoc?.colors ?? NO_COLOURS);
  const recent = useDesign((s) => s.recent);
  const [custom, setCustom] = useState(false);
  const [hex, setHex] = useState((current ?? "").replace("#", ""));
  const [asking, setAsking] = useState<string | null>(null);
  const [failure, setFailure] = useState("");
  const typed = normalHex(hex.length === 6 ? hex : "");

  const useCustom = (value: string) => {
    const role = brandRoleFor(value, colors);
    if (role) return onPick(tokenOf(role));
    setAsking(value);
  };
  const keep = (value: string) => {
    useDesign.setState({ recent: rememberColour(value) });
    onPick(value);
  };

  if (asking) {
    return (
      <div className="colour-panel" role="dialog" aria-label="Add to brand?">
        <p>Add to brand?</p>
        {failure && <p className="panel-error">{failure}</p>}
        <button
          type="button"
          className="button"
          onClick={async () => {
            const token = await addBrandColour(asking);
            if (token) onPick(token);
            else setFailure(useDesign.getState().brandError || "Couldn't add the colour.");
          }}
        >
          Add
        </button>
        <button type="button" className="button" onClick={() => keep(asking)}>
          Just here
        </button>
      </div>
    );
  }
  return (
    <div className="colour-panel" role="dialog" aria-label="Colour">
      <h4>Brand</h4>
      <div className="swatches">
        {colors.map((c) => (
          <button key={c.role} type="button" className="swatch" title={roleTitle(c.role)} aria-label={roleTitle(c.role)} style={{ background: normalHex(c.hex) ?? "transparent" }} onClick={() => onPick(tokenOf(c.role))} />
        ))}
      </div>
      <button type="button" className="link" onClick={() => setCustom(!custom)}>
        {custom ? "Brand colours only" : "Custom colour"}
      </button>
      {custom && (
        <div className="custom-colour">
          {recent.length > 0 && (
            <div className="swatches">
              {recent.map((c) => (
                <button key={c} type="button" className="swatch" aria-label={c} style={{ background: c }} onClick={() => useCustom(c)} />
              ))}
            </div>
          )}
          <input aria-label="Hex" value={hex} maxLength={7} onChange={(e) => setHex(e.target.value.replace(/[^0-9a-f]/gi, "").slice(0, 6))} />
          <button type="button" className="button" disabled={!typed} onClick={() => typed && useCustom(typed)}>
            Use this colour
          </button>
        </div>
      )}
      {allowDefault && (
        <button type="button" className="link" onClick={() => onPick(null)}>
          Default
        </button>
      )}
    </div>
  );
}
