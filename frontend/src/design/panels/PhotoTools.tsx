// Photo tools for a selected photo layer or photo part: the Adjust
// sliders, looks, curves, the edit stack and the cut-out. The recipe is
// the list fx in the layer's props or in the part's entry.
import { findLayer, isObj, type PreviewEdit } from "@lumarel/scene";
import { useEffect, useRef, useState } from "react";

import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { Op, Scene } from "../../bridge/types";
import { sendPreview } from "../frames";
import { setNotice, setSelected, useDesign } from "../store";
import { ADJUST, adjustValue, CUTOUT_STYLES, cutoutQuestion, stepsOf, withAdjust, withStyle, type Slider, type Step } from "./adjust";
import { NumberField, Section } from "./fields";
import { EFFECT_KINDS, fieldRange, KINDS, moveStep } from "./stepkinds";
import { checkStep, offerStep, type OfferFrom } from "./steps";
import { faultText, removeStep, useLayerFault } from "../PhotoFaults";
import { StepFields } from "./StepFields";
import { isMask, regionsFor, withMask, withRegion } from "./craft";
import { fileURL, FX_HISTOGRAM } from "../../bridge/files";
import { Curves, Histogram, Looks, type PhotoAt } from "./Craft";
import { layerIds, newId } from "../doc/ids";
import { knownScene } from "../doc/queue";
import { normalHex, shownColour } from "./colour";
import { healSteps, toPhoto } from "./heal";
import { PaintOverlay, type PaintAction, type Painted } from "./Paint";
import { fitTrace, parseTrace, traceLayers, traceSteps } from "./trace";
import { placeOf } from "./tree";
import { editLayers } from "../doc/scene";

export const PREVIEW_DELAY = 120;

export function recipeOf(scene: Scene, id: string, part: boolean): Step[] {
  if (part) {
    const p = isObj(scene.parts) ? scene.parts[id] : undefined;
    return stepsOf(isObj(p) ? p.fx : undefined);
  }
  const l = findLayer(scene.layers, id);
  return stepsOf(isObj(l?.props) ? l.props.fx : undefined);
}

export const recipeOp = (id: string, part: boolean, fx: Step[]): Op => (part ? { op: "part", id, patch: { fx } } : { op: "patch", id, patch: { props: { fx } } });

export function PhotoTools({ designId, scene, id, part, reload }: { designId: string; scene: Scene; id: string; part: boolean; reload: () => void }) {
  const saved = recipeOf(scene, id, part);
  const [fx, setFx] = useState<Step[] | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const recipe = fx ?? saved;
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  // Slider moves preview the recipe; the release writes it.
  const change = (next: Step[]) => {
    setFx(next);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      const edit: PreviewEdit = part ? { id, part: { fx: next } } : { id, props: { fx: next } };
      sendPreview(designId, [edit]);
    }, PREVIEW_DELAY);
  };
  const move = (s: Slider, v: number) => change(withAdjust(recipe, s, v));
  const release = () => {
    // The write supersedes a preview still waiting; sent after it, that
    // preview would hold the frames on its quick picture.
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (!fx) return;
    const next = fx;
    void write(next).then(() => setFx(null));
  };
  const write = (next: Step[]) => editLayers(designId, () => [recipeOp(id, part, next)]).then(reload);
  // A new step joins the recipe as the edit chain finds it, so one added
  // before the last write shows is not lost.
  const append = (step: Step) => editLayers(designId, (fresh) => [recipeOp(id, part, [...recipeOf(fresh, id, part), step])]).then(reload);
  const projectId = useDesign((s) => s.projectId);
  const path = photoPath(scene, id);
  const photoAt: PhotoAt = (steps, w) => (part ? "" : fileURL(projectId, path, { steps, w }));
  const from = useOfferFrom();
  // Found by the design's check of its photos, for the recipe shown here.
  const found = useLayerFault(designId, part ? "" : id);
  const fault = found && JSON.stringify(found.recipe) === JSON.stringify(saved) ? found : undefined;

  return (
    <>
      {fault && (
        <div className="hint photo-fault" role="alert">
          <p>{faultText(fault)}</p>
          {fault.step && (
            <button type="button" className="button" onClick={() => void removeStep(designId, fault).then(reload)}>
              Remove {fault.step.kind}
            </button>
          )}
        </div>
      )}
      <Section title="Adjust">
        {ADJUST.map((s) => {
          const v = adjustValue(recipe, s);
          return (
            <label key={s.key} className="field slider-field">
              <span className="field-label">{s.label}</span>
              <input
                type="range"
                aria-label={s.label}
                min={s.min}
                max={s.max}
                step={s.step}
                value={v}
                onChange={(e) => move(s, Number(e.target.value))}
                onPointerUp={release}
                onKeyUp={release}
              />
              <span className="field-value">{Math.round(v * s.scale * 100) / 100}</span>
            </label>
          );
        })}
      </Section>
      <Looks recipe={recipe} tiles={saved} photoAt={photoAt} change={change} release={release} write={(next) => void write(next)} />
      <Curves recipe={recipe} change={change} release={release} write={(next) => void write(next)} />
      <AddEffect append={append} from={from} />
      <EditStack designId={designId} recipe={recipe} write={write} photo={part ? "" : path} photoAt={photoAt} from={from} />
      <Cutout designId={designId} scene={scene} id={id} part={part} recipe={recipe} write={write} />
      {!part && <Retouch designId={designId} scene={scene} id={id} recipe={recipe} write={write} />}
      <Section title="Extend">
        <button
          type="button"
          className="button"
          title="Grow the photo; the new margins are made up to match"
          onClick={() => !recipe.some((s) => s.type === "expand") && void write([...recipe, { type: "expand", right: 256 }])}
        >
          Extend
        </button>
      </Section>
      {!part && <Trace designId={designId} scene={scene} id={id} recipe={recipe} />}
    </>
  );
}

const NO_SWATCHES: never[] = [];
const NO_ASSETS: never[] = [];

// The brand's colours as hex and the project's files, for new steps and
// their fields.
function useOfferFrom(): OfferFrom {
  const swatches = useDesign((s) => s.brandDoc?.colors ?? NO_SWATCHES);
  const assets = useDesign((s) => s.assets ?? NO_ASSETS);
  return {
    colours: swatches.map((c) => normalHex(c.hex)).filter((c): c is string => !!c),
    files: assets.map((a) => a.id),
  };
}

// "Add an effect…": a kind is added with its required values filled; one
// that needs a value the page cannot choose (a file the project lacks) is
// shown first, to be filled in before it is written.
function AddEffect({ append, from }: { append: (step: Step) => Promise<void>; from: OfferFrom }) {
  const [draft, setDraft] = useState<Step | null>(null);
  const fault = draft && checkStep(draft);
  const add = (kind: string) => {
    const step = offerStep(kind, from);
    if (checkStep(step)) setDraft(step);
    else {
      setDraft(null);
      void append(step);
    }
  };
  return (
    <Section title="Effects">
      <select aria-label="Add an effect…" value="" onChange={(e) => e.target.value && add(e.target.value)}>
        <option value="">Add an effect…</option>
        {EFFECT_KINDS.map((k) => (
          <option key={k} value={k}>
            {k}
          </option>
        ))}
      </select>
      {draft && (
        <div className="step-draft" role="group" aria-label={`New ${draft.type}`}>
          <span className="step-kind">{draft.type}</span>
          <StepFields step={draft} files={from.files} colours={from.colours} onChange={setDraft} onFault={() => undefined} />
          {fault && <p className="hint">{fault}</p>}
          <button
            type="button"
            className="button"
            disabled={!!fault}
            onClick={() => {
              setDraft(null);
              void append(draft);
            }}
          >
            Add {draft.type}
          </button>
          <button type="button" className="link" onClick={() => setDraft(null)}>
            Cancel
          </button>
        </div>
      )}
    </Section>
  );
}

function Cutout({ designId, scene, id, part, recipe, write }: { designId: string; scene: Scene; id: string; part: boolean; recipe: Step[]; write: (fx: Step[]) => Promise<void> }) {
  const projectId = useDesign((s) => s.projectId);
  const [busy, setBusy] = useState(false);
  const path = photoPath(scene, id);
  const photo = part ? "" : path;
  const cut = recipe.some((s) => s.type === "subject");

  const run = async () => {
    setBusy(true);
    try {
      let r = await api.CutoutPhoto(projectId, photo, false);
      if (!r.ok) {
        const q = cutoutQuestion(r.reasons ?? []);
        if (q && window.confirm(q)) r = await api.CutoutPhoto(projectId, photo, true);
        else if (q) return;
      }
      if (r.ok) await write([...recipe, { type: "subject" }]);
      else setNotice(designId, `Not cut out: ${(r.reasons ?? []).join(" ")}`);
    } catch (e) {
      setNotice(designId, `Not cut out: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title="Cut-out">
      {cut ? (
        <>
          {CUTOUT_STYLES.map((st) => (
            <label key={st.kind} className="field switch-field">
              <input type="checkbox" checked={recipe.some((s) => s.type === st.kind)} onChange={(e) => void write(withStyle(recipe, st.kind, e.target.checked))} />
              <span>{st.label}</span>
            </label>
          ))}
          <button type="button" className="button" onClick={() => void write(recipe.filter((s) => s.type !== "subject"))}>
            Bring the background back
          </button>
        </>
      ) : (
        <button
          type="button"
          className="button"
          disabled={busy || !photo}
          title={photo ? undefined : "Cut-outs work on photos placed as layers; ask Tamsel for photos in the poster's code"}
          onClick={() => void run()}
        >
          {busy ? "Cutting out…" : "Cut out the subject"}
        </button>
      )}
    </Section>
  );
}

// The recipe's steps in order, each with the fields its kind checks and,
// where the kind allows, the region it is kept to.
function EditStack({ designId, recipe, write, photo, photoAt, from }: { designId: string; recipe: Step[]; write: (fx: Step[]) => Promise<void>; photo: string; photoAt: PhotoAt; from: OfferFrom }) {
  const projectId = useDesign((s) => s.projectId);
  const [masking, setMasking] = useState(-1);
  // A step the back end would refuse is not written: the photo would stop
  // rendering.
  const change = (i: number, step: Step) => {
    const fault = checkStep(step);
    if (fault) setNotice(designId, `Not changed: ${fault}`);
    else void setStep(i, step);
  };
  const setStep = (i: number, step: Step) => write(recipe.map((s, j) => (j === i ? step : s)));
  const keepToMask = async (p: Painted) => {
    const i = masking;
    try {
      const path = await api.SaveMask(projectId, photo, p.mask());
      await setStep(i, withMask(recipe[i], path));
    } catch (e) {
      setNotice(designId, errorText(e));
    }
    setMasking(-1);
  };
  return (
    <Section title={`Edit stack · ${recipe.length}`}>
      <ol className="edit-stack">
        {recipe.map((step, i) => {
          const regions = regionsFor(step.type, KINDS[step.type]?.class);
          const region = typeof step.region === "string" ? step.region : "";
          return (
            <li key={i} className="stack-step">
              <span className="step-kind">{step.type}</span>
              <button type="button" className="link" disabled={i === 0} onClick={() => void write(moveStep(recipe, i, -1))}>
                Up
              </button>
              <button type="button" className="link" disabled={i === recipe.length - 1} onClick={() => void write(moveStep(recipe, i, 1))}>
                Down
              </button>
              <button type="button" className="link" onClick={() => void write(recipe.filter((_, j) => j !== i))}>
                Remove
              </button>
              {step.type === "levels" && <Histogram src={photoAt(recipe.slice(0, i), FX_HISTOGRAM)} />}
              <StepFields step={step} files={from.files} colours={from.colours} onChange={(next) => change(i, next)} onFault={(text) => setNotice(designId, text)} />
              {regions && (
                <label className="field">
                  <span className="field-label">Region</span>
                  <select aria-label="Region" value={region} onChange={(e) => void setStep(i, withRegion(step, e.target.value))}>
                    {step.type !== "fill" && <option value="">whole photo</option>}
                    {step.type === "fill" && !region && <option value="">none</option>}
                    {regions.map((r) => (
                      <option key={r} value={r}>
                        {r}
                      </option>
                    ))}
                    {isMask(region) && <option value={region}>painted mask</option>}
                  </select>
                  <button type="button" className="link" disabled={!photo} onClick={() => setMasking(i)}>
                    Paint a mask…
                  </button>
                </label>
              )}
            </li>
          );
        })}
      </ol>
      {masking >= 0 && <PaintOverlay src={fileURL(projectId, photo)} action="Keep to the mask" onApply={keepToMask} onCancel={() => setMasking(-1)} />}
    </Section>
  );
}

function Trace({ designId, scene, id, recipe }: { designId: string; scene: Scene; id: string; recipe: Step[] }) {
  const projectId = useDesign((s) => s.projectId);
  const colors = useDesign((s) => s.brandDoc?.colors);
  const [opts, setOpts] = useState({ levels: 6, detail: 0.5, smooth: 0.5 });
  const [busy, setBusy] = useState(false);
  const layer = findLayer(scene.layers, id);
  const props = isObj(layer?.props) ? layer.props : {};
  const photo = photoPath(scene, id);

  const run = async () => {
    setBusy(true);
    try {
      const steps = traceSteps(recipe, (v) => shownColour(v, colors ?? []), opts);
      const url = fileURL(projectId, photo, { steps, svg: true });
      const answer = await fetch(url);
      const text = await answer.text();
      if (!answer.ok) throw new Error(text.trim() || answer.statusText);
      const traced = parseTrace(text);
      const canvas = isObj(scene.canvas) ? scene.canvas : {};
      const f = layer?.frame ?? {};
      const box = { x: f.x ?? 0, y: f.y ?? 0, w: f.w ?? Number(canvas.w ?? 0), h: f.h ?? Number(canvas.h ?? 0) };
      const at = fitTrace(traced.viewBox, box, String(props.fit ?? "cover"), String(props.pos ?? ""));
      let made: string[] = [];
      await editLayers(designId, (fresh) => {
        const taken = layerIds(fresh);
        const layers = traceLayers(traced, at, (name) => {
          const nid = newId(name, taken);
          taken.add(nid);
          return nid;
        });
        made = layers.map((l) => String(l.id));
        const place = placeOf(fresh.layers as never, id);
        return layers.map((l, i): Op => ({ op: "add", layer: l, ...(place?.parent ? { parent: place.parent } : {}), index: (place?.index ?? 0) + 1 + i }));
      });
      const known = knownScene(designId);
      const there = made.filter((m) => known && findLayer(known.layers, m));
      if (there.length) setSelected(there);
    } catch (e) {
      setNotice(designId, errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title="Trace">
      <NumberField label="Inks" value={opts.levels} {...fieldRange("trace", "levels")} step={1} onCommit={(levels) => setOpts({ ...opts, levels })} />
      <NumberField label="Dtl" value={opts.detail} {...fieldRange("trace", "detail")} step={0.01} onCommit={(detail) => setOpts({ ...opts, detail })} />
      <NumberField label="Sm" value={opts.smooth} {...fieldRange("trace", "smooth")} step={0.01} onCommit={(smooth) => setOpts({ ...opts, smooth })} />
      <button type="button" className="button" disabled={busy || !photo} onClick={() => void run()}>
        {busy ? "Tracing…" : "Trace"}
      </button>
    </Section>
  );
}

// photoPath: a layer's picture is its asset's id, the project-relative
// path (an asset's own path is where it lies on disk).
function photoPath(scene: Scene, id: string): string {
  const layer = findLayer(scene.layers, id);
  return isObj(layer?.props) && typeof layer.props.src === "string" ? layer.props.src : "";
}

// retouchSteps: heal spots go in the photo's own pixels, at most 80 to a
// step; a removal fills the painted mask.
export function healRecipe(recipe: readonly Step[], painted: Pick<Painted, "spots" | "scale">): Step[] {
  return [...recipe, ...healSteps(toPhoto(painted.spots, painted.scale))];
}

function Retouch({ designId, scene, id, recipe, write }: { designId: string; scene: Scene; id: string; recipe: Step[]; write: (fx: Step[]) => Promise<void> }) {
  const projectId = useDesign((s) => s.projectId);
  const photo = photoPath(scene, id);
  const [action, setAction] = useState<PaintAction | null>(null);
  const apply = async (p: Painted) => {
    try {
      if (action === "Heal") await write(healRecipe(recipe, p));
      else {
        const path = await api.SaveMask(projectId, photo, p.mask());
        await write([...recipe, { type: "fill", region: `mask:${path}`, feather: 4 }]);
      }
      setAction(null);
    } catch (e) {
      setNotice(designId, errorText(e));
      setAction(null);
    }
  };
  return (
    <Section title="Retouch">
      <button type="button" className="button" disabled={!photo} title="Paint over small marks to heal them" onClick={() => setAction("Heal")}>
        Heal
      </button>
      <button type="button" className="button" disabled={!photo} title="Paint over something to remove it" onClick={() => setAction("Remove")}>
        Remove
      </button>
      {action && <PaintOverlay src={fileURL(projectId, photo)} action={action} onApply={apply} onCancel={() => setAction(null)} />}
    </Section>
  );
}
