// The design tab's "Boolean groups" (several shapes into one) and
// "Vector" (path steps on one shape) sections.
import { findLayer, isObj, type Layer } from "@lumarel/scene";

import type { Scene } from "../../bridge/types";
import { setSelected } from "../store";
import { layerIds, newId } from "../doc/ids";
import { knownScene } from "../doc/queue";
import { sendPreview } from "../frames";
import { replaceOps } from "./componentOps";
import { NumberField, Section } from "./fields";
import { editLayers } from "../doc/scene";
import { placeOf } from "./tree";
import { BOOLEANS, booleanLayer, changeStep, COMBINE_REFUSED, isPlainShape, isShape, removeStep, stepLabel, stepPatch, STEPS, stepsOf, WARPS, withStep, type BooleanFn, type Step } from "./vector";

interface Props {
  designId: string;
  scene: Scene;
  ids: readonly string[];
  reload: () => void;
}

export function VectorTools({ designId, scene, ids, reload }: Props) {
  const layers = ids.map((id) => findLayer(scene.layers, id));
  if (!layers.length || !layers.every(isShape)) return null;
  if (layers.length === 1) return <VectorSteps designId={designId} layer={layers[0] as Layer} reload={reload} />;
  // Outlines are placed by their frames, so the shapes must share a parent
  // that places its children by their frames, not in a row or column.
  const parents = new Set(ids.map((id) => placeOf(scene.layers as never, id)?.parent ?? null));
  const [parent] = parents;
  const inFlow = parent ? isObj(findLayer(scene.layers, parent)?.props?.layout) : false;
  if (parents.size !== 1 || inFlow) return null;
  return <BooleanGroups designId={designId} ids={ids} plain={layers.every(isPlainShape)} reload={reload} />;
}

function BooleanGroups({ designId, ids, plain, reload }: { designId: string; ids: readonly string[]; plain: boolean; reload: () => void }) {
  const combine = async (fn: BooleanFn) => {
    let made = "";
    await editLayers(designId, (fresh) => {
      const shapes = ids.map((id) => findLayer(fresh.layers, id));
      if (!shapes.every(isPlainShape)) return [];
      made = newId(fn, layerIds(fresh));
      return replaceOps(fresh, ids, booleanLayer(shapes as Layer[], fn, made) as Record<string, unknown>);
    });
    if (made && findLayer(knownScene(designId)?.layers, made)) setSelected([made]);
    reload();
  };
  return (
    <Section title="Boolean groups">
      <div className="choices">
        {BOOLEANS.map((b) => (
          <button key={b.fn} type="button" className="button" disabled={!plain} onClick={() => void combine(b.fn)}>
            {b.label}
          </button>
        ))}
      </div>
      {!plain && <p className="panel-note">{COMBINE_REFUSED}</p>}
    </Section>
  );
}

function VectorSteps({ designId, layer, reload }: { designId: string; layer: Layer; reload: () => void }) {
  const id = String(layer.id);
  const steps = stepsOf(layer);
  const write = (ops: Step[]) => void editLayers(designId, () => [stepPatch(id, ops)]).then(reload);
  const preview = (ops: Step[]) => sendPreview(designId, [{ id, props: { ops } }]);
  return (
    <Section title="Vector">
      <div className="choices">
        {STEPS.map((k) => (
          <button key={k.fn} type="button" className="button" onClick={() => void editLayers(designId, () => [{ op: "patch", id, patch: { props: withStep(layer, k) } }]).then(reload)}>
            {k.label}
          </button>
        ))}
      </div>
      {steps.length > 0 && (
        <ol className="edit-stack" aria-label="Path steps">
          {steps.map((s, i) => (
            <li key={i} className="stack-step">
              <span className="step-kind">{stepLabel(s)}</span>
              {s.fn === "warp" && (
                <select aria-label="Warp" value={String(s.type ?? "arc")} onChange={(e) => write(changeStep(steps, i, "type", e.target.value))}>
                  {WARPS.map((w) => (
                    <option key={w} value={w}>
                      {w}
                    </option>
                  ))}
                </select>
              )}
              {STEPS.find((k) => k.fn === s.fn)?.fields.map((fd) => (
                <NumberField
                  key={fd.key}
                  label={fd.label}
                  value={typeof s[fd.key] === "number" ? (s[fd.key] as number) : undefined}
                  step={fd.step}
                  min={fd.min}
                  max={fd.max}
                  onPreview={(v) => preview(changeStep(steps, i, fd.key, v))}
                  onCommit={(v) => write(changeStep(steps, i, fd.key, v))}
                />
              ))}
              <button type="button" className="link" onClick={() => write(removeStep(steps, i))}>
                Remove
              </button>
            </li>
          ))}
        </ol>
      )}
    </Section>
  );
}
