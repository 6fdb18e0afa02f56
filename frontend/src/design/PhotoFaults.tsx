// Photos of the design on screen whose recipe the back end refuses. The
// frames keep their last good picture then, so without a word here the
// photo would just stop changing: each photo's full-size recipe is asked
// once, and a refusal is said under the design, naming the layer and the
// step, with a button that removes the step. The photo panel reads the
// same faults.
import { resolveRecipe } from "@lumarel/kit/src/props";
import { isObj, layersOf, type Layer } from "@lumarel/scene";
import { useEffect } from "react";
import { create } from "zustand";

import { fileURL } from "../bridge/files";
import type { Scene } from "../bridge/types";
import { edit } from "./doc/queue";
import { stepsOf, type Step } from "./panels/adjust";
import { stepFault, type StepFault } from "./panels/steps";
import { useScene } from "./panels/useScene";
import { setNotice, useDesign } from "./store";

export interface PhotoFault {
  id: string; // the layer
  name: string;
  recipe: Step[]; // as saved, which the step's index is into
  step: StepFault | null;
  text: string; // the back end's answer
}

// The faults of each design, as last found.
export const usePhotoFaults = create<Record<string, PhotoFault[]>>(() => ({}));

const NONE: PhotoFault[] = [];
export const useLayerFault = (designId: string, id: string): PhotoFault | undefined => usePhotoFaults((s) => s[designId] ?? NONE).find((f) => f.id === id);

// A layer's own name is said unless it is just "Photo".
export function faultText(f: Pick<PhotoFault, "name" | "step" | "text">): string {
  const name = f.name.trim();
  const photo = name && name.toLowerCase() !== "photo" ? `the photo “${name}”` : "the photo";
  return f.step ? `Step ${f.step.index + 1} of ${photo}, ${f.step.kind}, does not render: ${f.step.why}` : `${photo[0].toUpperCase()}${photo.slice(1)} does not render: ${f.text}`;
}

export const withoutStep = (f: PhotoFault): Step[] => f.recipe.filter((_, j) => j !== f.step?.index);

// removeStep writes the recipe without the failed step, if the layer's
// recipe is still the one that failed (read from disk: the agent may have
// written it).
export function removeStep(designId: string, f: PhotoFault): Promise<void> {
  const next = withoutStep(f);
  const build = (scene: Scene) => {
    const l = photoLayers(scene).find((p) => p.id === f.id);
    return l && same(stepsOf(l.props?.fx), f.recipe) ? [{ op: "patch" as const, id: f.id, patch: { props: { fx: next } } }] : [];
  };
  return edit(designId, build, { fresh: true }).then(() => {
    if (useDesign.getState().notice[designId] === faultText(f)) setNotice(designId, null);
  });
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

type Photo = Layer & { id: string; props: Record<string, unknown> };

function photoLayers(scene: Scene): Photo[] {
  const out: Photo[] = [];
  const walk = (v: unknown) => {
    for (const l of layersOf(v)) {
      if (typeof l.id === "string" && isObj(l.props) && typeof l.props.src === "string" && l.props.src && stepsOf(l.props.fx).length) out.push(l as Photo);
      walk(l.children);
    }
  };
  walk(scene.layers);
  return out;
}

// Addresses known to render. A refusal is asked again at the next version
// of the scene, since a file it names may have come back.
const rendered = new Set<string>();
// The probes' lane of this page, and their numbers in it, newest highest:
// a probe superseded by a newer one for the same layer ends at once.
const LANE = Math.random().toString(36).slice(2, 10);
let probes = 0;

async function probe(url: string, id: string, signal: AbortSignal): Promise<string | null> {
  if (rendered.has(url)) return null;
  probes += 1;
  const answer = await fetch(`${url}&fxl=${encodeURIComponent(`${LANE}/${id}`)}&fxn=${probes}`, { signal });
  if (answer.status === 422) return (await answer.text()).trim();
  void answer.body?.cancel();
  if (answer.ok) rendered.add(url);
  return null;
}

const NO_SWATCHES: never[] = [];
// What this page last said under each design.
const said = new Map<string, string>();

// usePhotoCheck checks the photos of a design each time a new version of
// its scene is read, and says the first fault under the design.
export function usePhotoCheck(designId: string): void {
  // The scene is read only while the drawing has a layer with no text,
  // which a photo is: a design of words costs no read.
  const mayHavePhotos = useDesign((s) => (s.boxes[designId] ?? []).some((b) => b.kind === "layer" && !b.text));
  const [scene] = useScene(mayHavePhotos ? designId : "");
  const projectId = useDesign((s) => s.projectId);
  const swatches = useDesign((s) => s.brandDoc?.colors ?? NO_SWATCHES);
  const colours = JSON.stringify(Object.fromEntries(swatches.map((c) => [c.role, c.hex])));
  useEffect(() => {
    if (!projectId || (mayHavePhotos && !scene)) return;
    const stop = new AbortController();
    const brand = JSON.parse(colours) as Record<string, string>;
    const photos = (mayHavePhotos && scene ? photoLayers(scene) : []).map((l) => {
      const recipe = stepsOf(l.props.fx);
      const url = fileURL(projectId, l.props.src as string, { steps: resolveRecipe(recipe, brand) as Step[], w: 0 });
      return { l, recipe, url };
    });
    void Promise.all(
      photos.map(async ({ l, recipe, url }): Promise<PhotoFault | null> => {
        const text = url ? await probe(url, l.id, stop.signal) : null;
        return text === null ? null : { id: l.id, name: typeof l.name === "string" ? l.name : "", recipe, step: stepFault(recipe, text), text };
      }),
    ).then(
      (found) => {
        if (stop.signal.aborted) return;
        const faults = found.filter((f): f is PhotoFault => f !== null);
        usePhotoFaults.setState({ [designId]: faults });
        const now = useDesign.getState().notice[designId];
        const ours = now !== undefined && now === said.get(designId);
        const text = faults.length ? faultText(faults[0]) : null;
        said.delete(designId);
        // Another message under the design stays until it is done.
        if (now !== undefined && !ours) return;
        if (text !== null) said.set(designId, text);
        if (text !== (now ?? null)) setNotice(designId, text);
      },
      () => {
        // Stopped by the next version, or the page is going.
      },
    );
    return () => stop.abort();
  }, [scene, projectId, designId, colours, mayHavePhotos]);
}

// FaultAction: the button of the notice under the design while that notice
// is a photo's fault.
export function FaultAction({ designId, notice }: { designId: string; notice: string }) {
  const fault = usePhotoFaults((s) => s[designId] ?? NONE).find((f) => faultText(f) === notice);
  if (!fault?.step) return null;
  return (
    <>
      {" "}
      <button type="button" className="button notice-action" onClick={() => void removeStep(designId, fault)}>
        Remove {fault.step.kind}
      </button>
    </>
  );
}
