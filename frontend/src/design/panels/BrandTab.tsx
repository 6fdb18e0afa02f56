// The left panel's "Brand" tab: logos, colours and fonts of the project's
// brand. It reads the brand again whenever the brand changes; its colours
// and fonts can be dragged onto a layer of the poster.
import { findLayer } from "@lumarel/scene";
import { useEffect, useState } from "react";

import { api } from "../../bridge/bridge";
import { useFileDrop } from "../../bridge/drop";
import { errorText } from "../../bridge/errors";
import { useEvent } from "../../bridge/events";
import { fileURL } from "../../bridge/files";
import type { Brand, BrandFont, Family } from "../../bridge/types";
import { edit } from "../doc/queue";
import { setNotice, useDesign } from "../store";
import { loadBrand, setBrandColour } from "./actions";
import { offers, styleOps, type StyleKey } from "../doc/style";
import { normalHex, roleTitle, tokenOf } from "./colour";
import { filterFamilies, fontStack, fontState, offersTyped } from "./fonts";
import "./panels.css";

const LOGOS = [
  { variant: "light", label: "Light" },
  { variant: "dark", label: "On dark" },
] as const;
const SLOTS = [
  { slot: "head", label: "Headings" },
  { slot: "text", label: "Text" },
] as const;

export function BrandTab() {
  const projectId = useDesign((s) => s.projectId);
  const brand = useDesign((s) => s.brandDoc);
  const failure = useDesign((s) => s.brandError);
  useEffect(() => void loadBrand(), [projectId]);
  useEvent("brand:changed", (p) => p.projectId === projectId && void loadBrand());
  useBrandDrops();
  // Each call answers the whole brand; a failure is shown above.
  const call = async (run: () => Promise<Brand>) => {
    try {
      useDesign.setState({ brandDoc: await run(), brandError: "" });
    } catch (e) {
      useDesign.setState({ brandError: errorText(e) });
    }
  };
  return (
    <div className="brand-tab">
      {failure && <p className="panel-error">{failure}</p>}
      <h3>Logo</h3>
      <div className="logo-tiles">
        {LOGOS.map((l) => (
          <LogoTile key={l.variant} {...l} brand={brand} onFile={(path) => void call(() => api.UploadLogo(projectId, l.variant, path))} />
        ))}
      </div>
      <h3>Colours</h3>
      {brand && brand.colors.length === 0 && <p className="hint">No colours yet. Ask Tamsel to build the brand kit from your logo.</p>}
      <div className="brand-colours">
        {brand?.colors.map((c) => (
          <BrandColour key={c.role} role={c.role} hex={c.hex} />
        ))}
      </div>
      <h3>Fonts</h3>
      {SLOTS.map((s) => (
        <FontSlot key={s.slot} {...s} font={brand?.fonts[s.slot]} call={call} />
      ))}
    </div>
  );
}

export const COLOUR_TYPE = "application/x-lumarel-colour";
export const FONT_TYPE = "application/x-lumarel-font";

// The layer box under a point of the window: the smallest canvas box that
// holds it, as the person sees the boxes.
function boxAt(x: number, y: number): string | null {
  let best: { id: string; area: number } | null = null;
  for (const el of document.querySelectorAll<HTMLElement>(".canvas-input .proxy-box[data-box]")) {
    const r = el.getBoundingClientRect();
    if (x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
    const area = r.width * r.height;
    if (!best || area < best.area) best = { id: el.dataset.box!, area };
  }
  return best?.id ?? null;
}

const REFUSED: Record<string, string> = {
  color: "That layer has no colour to set. Drop a colour on a text or a shape.",
  font: "Fonts go on text layers. Drop the font on a text.",
};

// A brand colour or font dragged from this tab onto a layer of the poster
// on screen sets that layer's colour or font; a layer that draws neither
// says so under the design.
function useBrandDrops(): void {
  useEffect(() => {
    const carried = (e: DragEvent): { key: StyleKey; value: string } | null => {
      const types = Array.from(e.dataTransfer?.types ?? []);
      const key: StyleKey | null = types.includes(COLOUR_TYPE) ? "color" : types.includes(FONT_TYPE) ? "font" : null;
      if (!key) return null;
      return { key, value: e.type === "drop" ? e.dataTransfer!.getData(key === "color" ? COLOUR_TYPE : FONT_TYPE) : "" };
    };
    const onCanvas = (e: DragEvent) => !!(e.target as Element | null)?.closest?.(".canvas-input");
    const over = (e: DragEvent) => {
      if (carried(e) && onCanvas(e)) e.preventDefault();
    };
    const drop = (e: DragEvent) => {
      const what = carried(e);
      if (!what || !what.value || !onCanvas(e)) return;
      e.preventDefault();
      const designId = useDesign.getState().designId;
      const id = boxAt(e.clientX, e.clientY);
      if (!designId || !id) return;
      void edit(designId, (scene) => {
        const targets = [{ id, part: !findLayer(scene.layers, id) }];
        if (!offers(scene, targets, what.key)) {
          setNotice(designId, REFUSED[what.key]);
          return [];
        }
        return styleOps(scene, targets, what.key, what.value);
      });
    };
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("drop", drop);
    };
  }, []);
}

function LogoTile({ variant, label, brand, onFile }: { variant: "light" | "dark"; label: string; brand: Brand | null; onFile: (path: string) => void }) {
  const projectId = useDesign((s) => s.projectId);
  const logo = brand?.logo[variant];
  const zone = useFileDrop(`logo:${variant}`, (paths) => paths[0] && onFile(paths[0]));
  const src = logo?.file ? fileURL(projectId, logo.file.startsWith("brand/") ? logo.file : `brand/${logo.file}`) : "";
  return (
    <div className={`logo-tile ${variant}`} {...zone}>
      <span className="field-label">{label}</span>
      <span className="logo-view">{src ? <img src={src} alt="" /> : logo?.file ? logo.file.split("/").pop() : "Upload"}</span>
      {logo?.issues?.length ? <span title={logo.issues.join("\n")}>Check</span> : null}
      <button type="button" className="link" onClick={() => onFile("")}>
        {logo?.file ? "Replace the logo" : "Upload a logo"}
      </button>
    </div>
  );
}

function BrandColour({ role, hex }: { role: string; hex: string }) {
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState(hex);
  const shown = normalHex(hex);
  const next = normalHex(value);
  return (
    <div className="brand-colour">
      <button
        type="button"
        className="swatch big"
        aria-label={`Edit ${roleTitle(role)}`}
        title="Click to edit, or drag onto a layer"
        draggable
        onDragStart={(e) => e.dataTransfer.setData(COLOUR_TYPE, tokenOf(role))}
        style={{ background: shown ?? "transparent" }}
        onClick={() => {
          setValue(hex);
          setOpen(!open);
        }}
      />
      <span className="hint">{shown ?? hex}</span>
      {open && (
        <div className="colour-panel" role="dialog" aria-label={`Edit ${roleTitle(role)}`}>
          <input aria-label="Hex" autoFocus value={value} onChange={(e) => setValue(e.target.value)} />
          <button type="button" className="button" onClick={() => setOpen(false)}>
            Cancel
          </button>
          <button
            type="button"
            className="button"
            disabled={!next}
            onClick={() => {
              setOpen(false);
              if (next && next !== shown) void setBrandColour(role, next);
            }}
          >
            Save
          </button>
        </div>
      )}
    </div>
  );
}

function FontSlot({ slot, label, font, call }: { slot: "head" | "text"; label: string; font: BrandFont | undefined; call: (run: () => Promise<Brand>) => Promise<void> }) {
  const projectId = useDesign((s) => s.projectId);
  const [setting, setSetting] = useState(false);
  const [picking, setPicking] = useState(false);
  const upload = (paths: string[]) => void call(() => api.UploadBrandFonts(projectId, slot, paths));
  const zone = useFileDrop(`font:${slot}`, upload);
  const pick = async (family: string) => {
    setPicking(false);
    setSetting(true);
    await call(() => api.SetBrandFont(projectId, slot, family));
    setSetting(false);
  };
  return (
    <div className="font-slot" {...zone}>
      <span className="field-label">{label}</span>
      <button
        type="button"
        className="font-button"
        title={font?.family ? "Click to change, or drag onto a text layer" : undefined}
        draggable={!!font?.family}
        onDragStart={(e) => font?.family && e.dataTransfer.setData(FONT_TYPE, font.family)}
        onClick={() => setPicking(!picking)}
      >
        <span style={{ fontFamily: font?.family ? fontStack(font.family) : undefined }}>Aa</span> {font?.family || "Choose a font"}
      </button>
      <span className="hint">{fontState(font, setting)}</span>
      {font?.status === "missing" && (
        <button type="button" className="link" onClick={() => upload([])}>
          Upload font files
        </button>
      )}
      {picking && <FontPicker onPick={(f) => void pick(f)} onUpload={() => upload([])} onClose={() => setPicking(false)} />}
    </div>
  );
}

let familiesOnce: Promise<Family[]> | null = null;

function FontPicker({ onPick, onUpload, onClose }: { onPick: (family: string) => void; onUpload: () => void; onClose: () => void }) {
  const families = useDesign((s) => s.families);
  const [search, setSearch] = useState("");
  useEffect(() => {
    if (families) return;
    familiesOnce ??= api.FontFamilies().then((f) => f ?? []);
    familiesOnce.then(
      (f) => useDesign.setState({ families: f }),
      () => (familiesOnce = null),
    );
  }, [families]);
  const all = families ?? [];
  const shown = filterFamilies(all, search);
  const typed = offersTyped(all, search) ? search.trim() : "";
  return (
    <div className="font-picker" role="dialog" aria-label="Fonts">
      <input
        autoFocus
        aria-label="Search fonts"
        placeholder={`Search ${all.length} Google Fonts`}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") onClose();
          if (e.key === "Enter") {
            const first = shown[0]?.family ?? typed;
            if (first) onPick(first);
          }
        }}
      />
      <ul className="font-list">
        {shown.map((f) => (
          <li key={f.family}>
            <button type="button" className="link" onClick={() => onPick(f.family)}>
              {f.family}
            </button>
          </li>
        ))}
        {typed && (
          <li>
            <button type="button" className="link" onClick={() => onPick(typed)}>
              Use “{typed}”
            </button>
            <button type="button" className="link" onClick={onUpload}>
              Upload its files
            </button>
          </li>
        )}
      </ul>
    </div>
  );
}

// brandPath: files in the brand document are named relative to "brand/".
const brandPath = (file: string): string => (file.startsWith("brand/") ? file : `brand/${file}`);

// fontFaces lists the web fonts the page declares for the brand's
// uploaded and installed fonts; built-in fonts are the app's own.
export function fontFaces(projectId: string, brand: Brand | null): { family: string; url: string; weight: string; style: string; unicodeRange: string }[] {
  if (!brand) return [];
  return Object.values(brand.fonts).flatMap((f) =>
    !f || f.source === "app" || !f.family
      ? []
      : (f.files ?? []).flatMap((file) => {
          const url = fileURL(projectId, brandPath(file.file));
          return url ? [{ family: f.family, url, weight: String(file.weight || 400), style: file.style || "normal", unicodeRange: file.unicodeRange || "U+0-10FFFF" }] : [];
        }),
  );
}

// BrandFontFaces declares them through the FontFace API, so panels and
// frames can show the brand's fonts.
export function BrandFontFaces() {
  const projectId = useDesign((s) => s.projectId);
  const brand = useDesign((s) => s.brandDoc);
  useEffect(() => {
    const faces = fontFaces(projectId, brand).map((f) => new FontFace(f.family, `url("${f.url}")`, { weight: f.weight, style: f.style, unicodeRange: f.unicodeRange }));
    for (const f of faces) {
      document.fonts.add(f);
      f.load().catch(() => undefined);
    }
    return () => {
      for (const f of faces) document.fonts.delete(f);
    };
  }, [projectId, brand]);
  return null;
}
