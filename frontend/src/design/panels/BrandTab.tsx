// The left panel's "Brand" tab: logos, colours and fonts of the project's
// brand. It reads the brand again whenever the brand changes.
import { useEffect, useState } from "react";

import { api } from "../../bridge/bridge";
import { useFileDrop } from "../../bridge/drop";
import { errorText } from "../../bridge/errors";
import { useEvent } from "../../bridge/events";
import { fileURL } from "../../bridge/files";
import type { Brand, BrandFont, Family } from "../../bridge/types";
import { useDesign } from "../store";
import { loadBrand, setBrandColour } from "./actions";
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
        onDragStart={(e) => e.dataTransfer.setData("application/x-lumarel-colour", tokenOf(role))}
        style={{ background: shown ?? "transparent" }}
        onClick={() => {
          setValue(hex);
          setOpen(!open);
        }}
      />
      <span className="hint">{shown ?? hex}</span>
      {open && (
        <div className="colour-panel" role="dialog" aria-label={`Edit ${roleTitle(role)}`}>
          <input aria-label="Hex" value={value} onChange={(e) => setValue(e.target.value)} />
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
      <button type="button" className="font-button" onClick={() => setPicking(!picking)}>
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
