// The right panel's "Design" tab: the design itself when nothing is
// selected, else the selected layers or parts.
import { findLayer, isObj, type Layer, type PreviewEdit } from "@lumarel/scene";
import { useEffect, useState } from "react";

import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { fileURL } from "../../bridge/files";
import type { Design, Op, Scene } from "../../bridge/types";
import { sendPreview } from "../frames";
import { setNotice, useDesign } from "../store";
import { loadBrand } from "./actions";
import { offers, readStyle, styleOps, styleProp, type StyleKey } from "../doc/style";
import { layout } from "./board";
import { useBoard } from "./useBoard";
import { ColourField } from "./ColourPicker";
import { NumberField, ReadOnly, Section } from "./fields";
import { MIXED, opacityValue, same, withDesignValue, type Target, type Value } from "./look";
import { isPicture } from "./assets";
import { createComponent, detach, pushComponent, resetInstance } from "./componentOps";
import { PhotoTools } from "./PhotoTools";
import { VectorTools } from "./VectorTools";
import { editLayers, flipSelection, setWholeScene } from "../doc/scene";
import { useScene } from "./useScene";
import { brandFamilies, fontStack } from "./fonts";
import { Properties } from "./Properties";
import { alsoLabel, alsoOn, childRects, dirOf } from "./selection";
import { averageGap, type Dir } from "../doc/geometry";
import "./panels.css";

export function DesignTab({ design, exportSection }: { design: Design; exportSection: React.ReactNode }) {
  const selected = useDesign((s) => s.selected);
  const brandDoc = useDesign((s) => s.brandDoc);
  const busy = useDesign((s) => s.running && !!s.turn && (s.turn.targets.includes(design.id) || s.turn.changed.includes(design.id)));
  const [scene, reload] = useScene(design.id);
  useEffect(() => {
    if (!brandDoc) void loadBrand();
  }, [brandDoc]);
  return (
    <div className="design-tab">
      {busy && <p className="panel-note">Tamsel is working on this poster.</p>}
      <fieldset disabled={busy} className="design-tab-body">
        {selected.length === 0 || !scene ? (
          <DesignProps design={design} scene={scene} reload={reload} />
        ) : (
          <SelectionProps design={design} scene={scene} ids={selected} reload={reload} />
        )}
        {selected.length === 0 && exportSection}
      </fieldset>
    </div>
  );
}

function DesignProps({ design, scene, reload }: { design: Design; scene: Scene | null; reload: () => void }) {
  const projectId = useDesign((s) => s.projectId);
  const designs = useDesign((s) => s.designs);
  const board = useBoard(projectId);
  const place = layout(board, designs).places.find((p) => p.id === design.id);
  const [at, setAt] = useState<[number, number] | null>(null);
  const pos = at ?? (place ? [place.x, place.y] : [0, 0]);
  const theme = scene && isObj(scene.theme) ? scene.theme : {};
  const set = (path: Parameters<typeof withDesignValue>[1], value: unknown) => void setWholeScene(design.id, (s) => withDesignValue(s, path, value)).then(reload);
  const moveTo = (x: number, y: number) => {
    const p: [number, number] = [Math.max(0, Math.round(x)), Math.max(0, Math.round(y))];
    setAt(p);
    api.SetBoardAt(projectId, design.id, p[0], p[1]).catch((e) => setNotice(design.id, errorText(e)));
  };
  // The design's shadow lives in its theme, where both renderers read it;
  // older scenes kept it at the top, where nothing drew it.
  const shadow = isObj(theme.shadow) ? theme.shadow : scene && isObj(scene.shadow) ? scene.shadow : null;
  const setShadow = (value: unknown) =>
    void setWholeScene(design.id, (s) => {
      const next = withDesignValue(s, ["theme", "shadow"], value);
      delete next.shadow;
      return next;
    }).then(reload);
  return (
    <>
      <header className="design-tab-head">
        <h2>{design.name}</h2>
        <span className="kind">Frame{design.format ? ` · ${design.format}` : ""}</span>
      </header>
      <Section title="Position">
        <NumberField label="X" value={pos[0]} step={1} min={0} onCommit={(x) => moveTo(x, pos[1])} />
        <NumberField label="Y" value={pos[1]} step={1} min={0} onCommit={(y) => moveTo(pos[0], y)} />
      </Section>
      <Section title="Layout">
        <ReadOnly label="W" value={design.width} />
        <ReadOnly label="H" value={design.height} />
        {design.frames > 1 && <ReadOnly label="Slides" value={design.frames} />}
      </Section>
      <Section title="Appearance">
        <NumberField label="Opacity" value={Math.round((typeof scene?.opacity === "number" ? scene.opacity : 1) * 100)} step={1} min={0} max={100} onCommit={(v) => set(["opacity"], opacityValue(v))} />
      </Section>
      <Section title="Fill">
        <ColourField label="Background" value={theme.ground} onPick={(v) => set(["theme", "ground"], v)} />
      </Section>
      <Section title="Selection colours">
        <button type="button" className="link" onClick={() => useDesign.setState({ leftTab: "brand", panels: { ...useDesign.getState().panels, left: true } })}>
          Edit brand
        </button>
        <ColourField label="Text" value={theme.fg} onPick={(v) => set(["theme", "fg"], v)} />
        <ColourField label="Accent" value={theme.accent} onPick={(v) => set(["theme", "accent"], v)} />
      </Section>
      <Section title="Effects">
        <NumberField
          label="Drop shadow"
          value={typeof shadow?.blur === "number" ? shadow.blur : 0}
          step={1}
          min={0}
          max={200}
          onCommit={(b) => setShadow(b > 0 ? { x: 0, y: 8, color: "#000000", opacity: 0.25, ...(shadow ?? {}), blur: b } : null)}
        />
        <NumberField label="Blur" value={typeof scene?.blur === "number" ? scene.blur : 0} step={1} min={0} max={200} onCommit={(b) => set(["blur"], b > 0 ? b : null)} />
      </Section>
    </>
  );
}

const CODE = /^code:/;

const BLENDS = ["normal", "multiply", "screen", "overlay", "darken", "lighten", "color-dodge", "color-burn", "hard-light", "soft-light", "difference", "exclusion", "hue", "saturation", "color", "luminosity"];

function sameField<T>(targets: readonly { layer: Layer | null }[], read: (l: Layer) => T): T | typeof MIXED | undefined {
  return same(targets.filter((t) => t.layer).map((t) => read(t.layer!)));
}

const LAYOUTS = [
  { dir: null, label: "Free" },
  { dir: "column", label: "Vertical layout" },
  { dir: "row", label: "Horizontal layout" },
] as const;

// A group's layout: free, or a row or column with gap, padding and
// alignment, stored as props.layout. A free group turned into a row or
// column keeps the spacing its children already have.
function GroupLayout({ designId, layer, reload }: { designId: string; layer: Layer; reload: () => void }) {
  const props = isObj(layer.props) ? layer.props : {};
  const lay = isObj(props.layout) ? props.layout : null;
  const dir = dirOf(lay);
  const set = (next: Record<string, unknown> | null) =>
    void editLayers(designId, () => [{ op: "patch", id: String(layer.id), patch: { props: { layout: next } } }]).then(reload);
  const change = (k: string, v: unknown) => lay && set({ ...lay, [k]: v });
  const pick = (to: Dir | null) => {
    if (to === dir) return;
    if (!to) set(null);
    else if (lay) change("dir", to);
    else set({ dir: to, gap: averageGap(childRects(layer), to), pad: 0, align: "start" });
  };
  return (
    <Section title="Layout">
      <p className="field-value layout-state">{dir === "row" ? "Horizontal layout" : dir === "column" ? "Vertical layout" : "Freeform"}</p>
      <div className="choices">
        {LAYOUTS.map((o) => (
          <button key={o.label} type="button" className="button" aria-pressed={dir === o.dir} title={o.dir ? undefined : "Freeform"} onClick={() => pick(o.dir)}>
            {o.label}
          </button>
        ))}
      </div>
      {lay && (
        <>
          <NumberField label="Gap" value={typeof lay.gap === "number" ? lay.gap : 0} step={1} min={0} onCommit={(v) => change("gap", v)} />
          <NumberField label="Pad" value={typeof lay.pad === "number" ? lay.pad : 0} step={1} min={0} onCommit={(v) => change("pad", v)} />
          {(["start", "center", "end"] as const).map((a) => (
            <button key={a} type="button" className="link" aria-pressed={(lay.align ?? "start") === a} onClick={() => change("align", a)}>
              {a === "start" ? "Align start" : a === "center" ? "Align centre" : "Align end"}
            </button>
          ))}
        </>
      )}
    </Section>
  );
}
const NO_BOXES: never[] = [];

function targetsOf(scene: Scene, ids: readonly string[]): (Target & { layer: Layer | null })[] {
  return ids.map((id) => {
    const layer = findLayer(scene.layers, id);
    return { id, part: !layer, layer };
  });
}

// Kinds whose type names read poorly as words; mostly the insert menu's
// names for them.
const KIND_WORDS: Record<string, string> = { "kit:Sub": "Subline", "kit:Lockup": "Logo", "kit:Domes": "Mark", "kit:Primitive3D": "3D shape" };

// kindWords: a layer's type as a person reads it, "kit:Headline" as
// "Headline", "kit:QrCode" as "Qr code".
export function kindWords(type: string): string {
  if (KIND_WORDS[type]) return KIND_WORDS[type];
  const bare = type.slice(type.indexOf(":") + 1).replace(/([a-z0-9])([A-Z])/g, "$1 $2");
  const words = bare.charAt(0).toUpperCase() + bare.slice(1).toLowerCase();
  return words.trim() || "Layer";
}

// kindOf: "Mixed" across kinds, "Part" for parts, else the layer's kind
// in words.
export function kindOf(targets: readonly { part: boolean; layer: Layer | null }[]): string {
  const kinds = targets.map((t) => (t.part ? "Part" : t.layer?.type ? kindWords(t.layer.type) : "Layer"));
  const k = same(kinds);
  return k === MIXED ? MIXED : (k ?? "Layer");
}

const instanceOf = (l: Layer): string => (l.type === "group" && isObj(l.props) && typeof l.props.component === "string" ? l.props.component : "");

// A photo is an image layer, or a part the frame reports as a picture.
const isPhoto = (t: { id: string; part: boolean; layer: Layer | null }, boxes: readonly { id: string; role?: string }[]): boolean =>
  t.part ? boxes.some((b) => b.id === t.id && b.role === "image") : t.layer?.type === "image";

// Fill: the colour, a background behind the layer ("Add fill" starts one
// in the brand's accent) and a picture for layers that draw one. Each is
// offered only where every selected layer draws it.
function FillSection({ look, write, can }: { look: (k: StyleKey) => unknown; write: (k: StyleKey, v: Value) => void; can: (k: StyleKey) => boolean }) {
  const assets = useDesign((s) => s.assets);
  const colors = useDesign((s) => s.brandDoc?.colors);
  const background = look("background");
  const image = look("image");
  const pictures = assets.filter((a) => a.kind !== "font" && isPicture(a.path));
  if (!can("color") && !can("background") && !can("image")) return null;
  const firstFill = colors?.some((c) => c.role === "accent") ? "brand.accent" : colors?.length ? `brand.${colors[0].role}` : "#ffffff";
  return (
    <Section title="Fill">
      {can("color") && <ColourField label="Colour" value={look("color")} onPick={(v) => write("color", v)} />}
      {can("background") &&
        (background === undefined || background === null || background === "" ? (
          <button type="button" className="link" onClick={() => write("background", firstFill)}>
            Add fill
          </button>
        ) : (
          <ColourField label="Background" value={background} onPick={(v) => write("background", v)} />
        ))}
      {can("image") && (
        <label className="field">
          <span className="field-label">Image</span>
          <select
            aria-label="Image"
            value={image === MIXED ? MIXED : typeof image === "string" ? image : ""}
            onChange={(e) => {
              const src = e.target.value;
              if (src !== MIXED) write("image", src || null);
            }}
          >
            {image === MIXED && (
              <option value={MIXED} disabled>
                {MIXED}
              </option>
            )}
            <option value="">None</option>
            {typeof image === "string" && image && !pictures.some((a) => a.id === image) && <option value={image}>{image}</option>}
            {pictures.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name}
              </option>
            ))}
          </select>
        </label>
      )}
    </Section>
  );
}

function SelectionProps({ design, scene, ids, reload }: { design: Design; scene: Scene; ids: string[]; reload: () => void }) {
  const boxes = useDesign((s) => s.boxes[design.id] ?? NO_BOXES);
  const allBoxes = useDesign((s) => s.boxes);
  const families = brandFamilies(useDesign((s) => s.brandDoc));
  const targets = targetsOf(scene, ids);
  const one = targets.length === 1 ? targets[0] : null;
  const name = one ? one.layer?.name || boxes.find((b) => b.id === one.id)?.name || one.id : `${targets.length} layers`;
  const layersOnly = targets.every((t) => !t.part);
  // A photo has no type of its own to set.
  const photosOnly = targets.length > 0 && targets.every((t) => isPhoto(t, boxes));
  const asksTamsel = targets.some((t) => t.part || CODE.test(t.layer?.type ?? ""));
  // The same layer or part on other posters; while the switch is on, look
  // and property changes go there too.
  const others = one ? alsoOn(allBoxes, design.id, one.id, one.part ? "part" : "layer") : [];
  const [also, setAlso] = useState(false);
  const alsoKey = ids.join("\n");
  useEffect(() => setAlso(false), [alsoKey]);
  const where = also ? [design.id, ...others] : [design.id];
  const everywhere = (build: (s: Scene) => Op[]) => {
    for (const d of where) void editLayers(d, build).then(d === design.id ? reload : undefined);
  };
  const previewEverywhere = (edits: PreviewEdit[]) => where.forEach((d) => sendPreview(d, edits));

  const look = (key: StyleKey) => readStyle(scene, targets, key);
  const write = (key: StyleKey, value: Value) => everywhere((s) => styleOps(s, targets, key, value));
  const preview = (key: StyleKey, value: Value) =>
    previewEverywhere(
      targets.flatMap((t): PreviewEdit[] => {
        const prop = styleProp(t.layer, t.part, key);
        return !prop ? [] : t.part ? [{ id: t.id, part: { [prop]: value } }] : [{ id: t.id, props: { [prop]: value } }];
      }),
    );
  const can = (key: StyleKey) => offers(scene, targets, key);
  const frameOf = (k: "x" | "y" | "w" | "h" | "rotate") => same(targets.map((t) => (t.layer?.frame as Record<string, unknown> | undefined)?.[k] as number | undefined));
  const moveFrame = (k: "x" | "y" | "w" | "h" | "rotate", v: number) =>
    void editLayers(design.id, () => targets.filter((t) => !t.part).map((t) => ({ op: "patch", id: t.id, patch: { frame: { [k]: v } } }))).then(reload);
  const opacity = look("opacity");
  // Layer-level fields, one patch per selected layer as each design has it.
  const writeLayers = (fields: (l: Layer) => Record<string, unknown>) =>
    everywhere((s) =>
      targets.flatMap((t): Op[] => {
        const l = t.part ? null : findLayer(s.layers, t.id);
        return l ? [{ op: "patch", id: t.id, patch: fields(l) }] : [];
      }),
    );
  const layers = targets.flatMap((t) => (t.layer ? [t.layer] : []));
  const size = look("size");
  const weight = look("weight");
  const font = look("font");
  const fontChoices = typeof font === "string" && font && font !== MIXED && !families.includes(font) ? [...families, font] : families;
  return (
    <>
      <header className="design-tab-head">
        <h2>{name}</h2>
        <span className="kind">{kindOf(targets)}</span>
        {others.length > 0 && (
          <button type="button" className="button" role="switch" aria-checked={also} onClick={() => setAlso(!also)}>
            {alsoLabel(others.length)}
          </button>
        )}
        {layersOnly && (
          <button type="button" className="button" onClick={() => void createComponent(design.id, ids, one ? name : "", scene, boxes).then(reload)}>
            Create component
          </button>
        )}
        {asksTamsel && (
          <button type="button" className="button" onClick={() => useDesign.setState({ rightTab: "agent", composer: true })}>
            Ask Tamsel to change this
          </button>
        )}
      </header>
      {layersOnly && (
        <Section title="Position">
          {(["x", "y", "w", "h", "rotate"] as const).map((k) => {
            const v = frameOf(k);
            return <NumberField key={k} label={k === "rotate" ? "R" : k.toUpperCase()} value={v === MIXED ? MIXED : typeof v === "number" ? v : undefined} step={1} onCommit={(n) => moveFrame(k, n)} />;
          })}
          <button type="button" className="link" title="Flip horizontal (Shift+H)" onClick={() => flipSelection(design.id, "flipX")}>
            Flip horizontal (Shift+H)
          </button>
          <button type="button" className="link" title="Flip vertical (Shift+V)" onClick={() => flipSelection(design.id, "flipY")}>
            Flip vertical (Shift+V)
          </button>
        </Section>
      )}
      {one?.layer?.type === "group" && <GroupLayout designId={design.id} layer={one.layer} reload={reload} />}
      {layersOnly && (
        <Section title="Effects">
          <NumberField
            label="Drop shadow"
            value={sameField(targets, (l) => (isObj(l.shadow) && typeof l.shadow.blur === "number" ? l.shadow.blur : 0))}
            step={1}
            min={0}
            max={200}
            onCommit={(b) => writeLayers((l) => ({ shadow: b > 0 ? { x: 0, y: 8, color: "#000000", opacity: 0.25, ...(isObj(l.shadow) ? l.shadow : {}), blur: b } : null }))}
          />
          <ColourField
            label="Shadow colour"
            value={sameField(targets, (l) => (isObj(l.shadow) ? l.shadow.color : undefined))}
            onPick={(c) => writeLayers((l) => ({ shadow: { x: 0, y: 8, blur: 24, opacity: 0.25, ...(isObj(l.shadow) ? l.shadow : {}), color: c ?? "#000000" } }))}
          />
          <NumberField label="Layer blur" value={sameField(targets, (l) => l.blur ?? 0)} step={1} min={0} max={200} onCommit={(b) => writeLayers(() => ({ blur: b > 0 ? b : null }))} />
        </Section>
      )}
      <Section title="Appearance">
        <NumberField
          label="Opacity"
          value={opacity === MIXED ? MIXED : Math.round((typeof opacity === "number" ? opacity : 1) * 100)}
          step={1}
          min={0}
          max={100}
          onCommit={(v) => write("opacity", opacityValue(v))}
        />
        {layersOnly && (
          <label className="field">
            <span className="field-label">Blend</span>
            <select aria-label="Blend" value={String(sameField(targets, (l) => l.blend ?? "normal"))} onChange={(e) => {
                // Read now: the controlled select shows the old value again before the edit runs.
                const blend = e.target.value;
                if (blend !== MIXED) writeLayers(() => ({ blend: blend === "normal" ? null : blend }));
              }}
            >
              {sameField(targets, (l) => l.blend ?? "normal") === MIXED && (
                <option value={MIXED} disabled>
                  {MIXED}
                </option>
              )}
              {BLENDS.map((b) => (
                <option key={b} value={b}>
                  {b}
                </option>
              ))}
            </select>
          </label>
        )}
      </Section>
      {!photosOnly && (can("font") || can("size") || can("weight")) && (
        <Section title="Typography">
          {can("font") && (
            <label className="field">
              <span className="field-label">Font</span>
              <select
                aria-label="Font"
                value={font === MIXED ? MIXED : typeof font === "string" ? font : ""}
                onChange={(e) => {
                  const f = e.target.value;
                  if (f !== MIXED) write("font", f || null);
                }}
              >
                {font === MIXED && (
                  <option value={MIXED} disabled>
                    {MIXED}
                  </option>
                )}
                <option value="">Default</option>
                {fontChoices.map((f) => (
                  <option key={f} value={f} style={{ fontFamily: fontStack(f) }}>
                    {f}
                  </option>
                ))}
              </select>
            </label>
          )}
          {can("size") && <NumberField label="Size" value={size === MIXED ? MIXED : typeof size === "number" ? size : undefined} step={1} min={1} onPreview={(v) => preview("size", v)} onCommit={(v) => write("size", v)} />}
          {can("weight") && <NumberField label="Weight" value={weight === MIXED ? MIXED : typeof weight === "number" ? weight : undefined} step={100} min={100} max={900} onPreview={(v) => preview("weight", v)} onCommit={(v) => write("weight", v)} />}
        </Section>
      )}
      <FillSection look={look} write={write} can={can} />
      {layersOnly && <VectorTools designId={design.id} scene={scene} ids={ids} reload={reload} />}
      {one?.layer && instanceOf(one.layer) && (
        <Section title="Instance">
          <button type="button" className="button" onClick={() => void pushComponent(design.id, one.layer as never, boxes.find((b) => b.id === one.id) ?? null)}>
            Push
          </button>
          <button type="button" className="button" onClick={() => void resetInstance(design.id, instanceOf(one.layer!))}>
            Reset
          </button>
          <button type="button" className="button" onClick={() => void detach(design.id, one.id).then(reload)}>
            Detach
          </button>
        </Section>
      )}
      {layersOnly && (
        <Properties
          layers={layers}
          write={(key, v) => writeLayers(() => ({ props: { [key]: v } }))}
          preview={(key, v) => previewEverywhere(targets.map((t): PreviewEdit => ({ id: t.id, props: { [key]: v } })))}
        />
      )}
      {one && isPhoto(one, boxes) && <PhotoTools designId={design.id} scene={scene} id={one.id} part={one.part} reload={reload} />}
    </>
  );
}
