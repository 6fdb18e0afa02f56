// The page's one colour picker, opened by the design tab's colour fields
// and the canvas's toolbar alike: brand swatches first (picked as tokens),
// then a custom colour from a saturation/brightness field, a hue strip,
// hex digits or the recent colours, which may join the brand. It opens as
// a popover beside what was clicked, kept inside the window.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { createPortal } from "react-dom";

import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { brandRoleFor, firstFreeRole, hexToHsv, hsvToHex, isToken, normalHex, rememberColour, roleTitle, shownColour, tokenOf, type Hsv } from "./colour";
import { MIXED } from "./doc/style";
import { useDesign } from "./store";

const NO_COLOURS: never[] = [];
// Styled here: the picker is the same popover on the panels and the canvas.
const POPOVER: CSSProperties = { position: "fixed", zIndex: 60, width: 232, boxSizing: "border-box", background: "var(--bg-raised)", color: "var(--fg)", boxShadow: "var(--shadow)" };
const AREA: CSSProperties = { position: "relative", height: 132, borderRadius: 6, cursor: "crosshair", touchAction: "none" };
const KNOB: CSSProperties = { position: "absolute", width: 12, height: 12, borderRadius: "50%", border: "2px solid #fff", boxShadow: "0 0 0 1px rgba(0,0,0,0.5)", transform: "translate(-50%, -50%)", pointerEvents: "none" };
const HUES: CSSProperties = { height: 8, marginTop: 8, borderRadius: 4, background: "linear-gradient(to right, #f00, #ff0, #0f0, #0ff, #00f, #f0f, #f00)" };
const GAP = 6;
const EDGE = 8;

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// placeBeside puts a panel of this size under its anchor, else above it,
// else at the anchor's height; always wholly inside the view.
export function placeBeside(anchor: Rect, panel: { w: number; h: number }, view: { w: number; h: number }): { left: number; top: number } {
  let top = anchor.bottom + GAP;
  if (top + panel.h > view.h - EDGE) top = anchor.top - GAP - panel.h >= EDGE ? anchor.top - GAP - panel.h : anchor.top;
  const clamp = (v: number, max: number) => Math.max(EDGE, Math.min(v, max - EDGE));
  return { left: clamp(anchor.left, view.w - panel.w), top: clamp(top, view.h - panel.h) };
}

// colourText: how a field names its value.
export function colourText(value: unknown, shown: string | null): string {
  if (value === MIXED) return MIXED;
  if (value === undefined || value === null || value === "") return "Default";
  return isToken(value) ? roleTitle(value.slice(6)) : (shown ?? String(value));
}

// setBrandColour stores a role's colour; the answer is the new brand.
export async function setBrandColour(role: string, hex: string): Promise<boolean> {
  const value = normalHex(hex);
  if (!value) return false;
  useDesign.setState({ recent: rememberColour(value) });
  try {
    const brandDoc = await api.SetBrandColor(useDesign.getState().projectId, role, value);
    useDesign.setState({ brandDoc, brandError: "" });
    return true;
  } catch (e) {
    useDesign.setState({ brandError: errorText(e) });
    return false;
  }
}

// addBrandColour adds a picked colour as the first free "colour<n>" role
// and answers its token, or null when the brand refused it.
export async function addBrandColour(hex: string): Promise<string | null> {
  const role = firstFreeRole(useDesign.getState().brandDoc?.colors ?? []);
  return (await setBrandColour(role, hex)) ? tokenOf(role) : null;
}

interface PopoverProps {
  anchor: HTMLElement;
  label: string;
  value: unknown;
  allowDefault: boolean;
  onPick: (v: string | null) => void;
  onClose: () => void;
}

export function ColourPopover({ anchor, label, value, allowDefault, onPick, onClose }: PopoverProps) {
  const colors = useDesign((s) => s.brandDoc?.colors ?? NO_COLOURS);
  const ref = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  const current = shownColour(value, colors);
  const [custom, setCustom] = useState(colors.length === 0 || (!!value && !isToken(value)));
  const [asking, setAsking] = useState<string | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = () => setAt(placeBeside(anchor.getBoundingClientRect(), { w: el.offsetWidth, h: el.offsetHeight }, { w: window.innerWidth, h: window.innerHeight }));
    place();
    const watch = new ResizeObserver(place);
    watch.observe(el);
    window.addEventListener("resize", place);
    return () => {
      watch.disconnect();
      window.removeEventListener("resize", place);
    };
  }, [anchor, custom, asking]);

  useEffect(() => {
    const outside = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (t && !ref.current?.contains(t) && !anchor.contains(t)) onClose();
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      onClose();
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("keydown", escape, true);
    };
  }, [anchor, onClose]);

  const useCustom = (hex: string) => {
    const role = brandRoleFor(hex, colors);
    if (role) return onPick(tokenOf(role));
    setAsking(hex);
  };
  const style: CSSProperties = { ...POPOVER, left: at?.left ?? 0, top: at?.top ?? 0, visibility: at ? undefined : "hidden" };
  return createPortal(
    <div ref={ref} className="colour-panel colour-popover" role="dialog" aria-label={asking ? "Add to brand?" : label} style={style} onPointerDown={(e) => e.stopPropagation()}>
      {asking ? (
        <AddToBrand hex={asking} onPick={onPick} />
      ) : (
        <>
          <h4>Brand</h4>
          <div className="swatches">
            {colors.map((c) => (
              <button key={c.role} type="button" className="swatch" title={roleTitle(c.role)} aria-label={roleTitle(c.role)} aria-pressed={value === tokenOf(c.role)} style={{ background: normalHex(c.hex) ?? "transparent" }} onClick={() => onPick(tokenOf(c.role))} />
            ))}
          </div>
          <button type="button" className="link" onClick={() => setCustom(!custom)}>
            {custom ? "Brand colours only" : "Custom colour"}
          </button>
          {custom && <CustomColour start={current} onUse={useCustom} />}
          {allowDefault && (
            <button type="button" className="link" onClick={() => onPick(null)}>
              Default
            </button>
          )}
        </>
      )}
    </div>,
    document.body,
  );
}

function AddToBrand({ hex, onPick }: { hex: string; onPick: (v: string | null) => void }) {
  const [failure, setFailure] = useState("");
  return (
    <>
      <p>Add to brand?</p>
      {failure && <p className="panel-error">{failure}</p>}
      <button
        type="button"
        className="button"
        onClick={async () => {
          const token = await addBrandColour(hex);
          if (token) onPick(token);
          else setFailure(useDesign.getState().brandError || "Couldn't add the colour.");
        }}
      >
        Add
      </button>
      <button
        type="button"
        className="button"
        onClick={() => {
          useDesign.setState({ recent: rememberColour(hex) });
          onPick(hex);
        }}
      >
        Just here
      </button>
    </>
  );
}

// The custom colour: the field, the hue strip and the hex digits show one
// colour; the recent colours are used at once.
function CustomColour({ start, onUse }: { start: string | null; onUse: (hex: string) => void }) {
  const recent = useDesign((s) => s.recent);
  const [hsv, setHsv] = useState<Hsv>(() => hexToHsv(start ?? "#3b6cff"));
  const [hex, setHex] = useState((start ?? "").replace("#", ""));
  const typed = normalHex(hex.length === 6 ? hex : "");
  const pickHsv = (next: Hsv) => {
    setHsv(next);
    setHex(hsvToHex(next).slice(1));
  };
  const field = (e: ReactPointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const s = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    const v = 1 - Math.min(1, Math.max(0, (e.clientY - r.top) / r.height));
    pickHsv({ ...hsv, s, v });
  };
  const hue = hsvToHex({ h: hsv.h, s: 1, v: 1 });
  return (
    <div className="custom-colour">
      <div
        className="colour-area"
        role="slider"
        aria-label="Saturation and brightness"
        aria-valuetext={typed ?? ""}
        data-keys="canvas"
        style={{ ...AREA, background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, ${hue})` }}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          field(e);
        }}
        onPointerMove={(e) => {
          if (e.buttons & 1) field(e);
        }}
      >
        <span className="colour-area-knob" style={{ ...KNOB, left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%` }} />
      </div>
      {/* A range input, not a text field: keys.ts may send keys to the canvas after it. */}
      <div style={HUES} />
      <input type="range" className="hue-strip" style={{ width: "100%", margin: 0 }} aria-label="Hue" data-keys="canvas" min={0} max={359} step={1} value={Math.round(hsv.h)} onChange={(e) => pickHsv({ ...hsv, h: Number(e.target.value) })} />
      <div className="colour-row" style={{ display: "flex", alignItems: "center", gap: 6 }}>
        <span className="swatch" style={{ background: typed ?? "transparent" }} />
        <input
          aria-label="Hex"
          value={hex}
          maxLength={7}
          onChange={(e) => {
            const next = e.target.value.replace(/[^0-9a-f]/gi, "").slice(0, 6);
            setHex(next);
            const ok = normalHex(next.length === 6 ? next : "");
            if (ok) setHsv(hexToHsv(ok));
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && typed) onUse(typed);
          }}
        />
      </div>
      {recent.length > 0 && (
        <>
          <h4>Recent</h4>
          <div className="swatches">
            {recent.map((c) => (
              <button key={c} type="button" className="swatch" aria-label={c} style={{ background: c }} onClick={() => onUse(c)} />
            ))}
          </div>
        </>
      )}
      <button type="button" className="button" disabled={!typed} onClick={() => typed && onUse(typed)}>
        Use this colour
      </button>
    </div>
  );
}
