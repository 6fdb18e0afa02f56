// "/kit-preview": sample posters of the house brand drawn with the kit.
import { SceneView } from "@lumarel/kit";
import type { Scene } from "@lumarel/scene";

import { mount, Page } from "../shell/Page";
import { Logo } from "../ui/Logo";

const SAMPLE: Scene = {
  canvas: { w: 1080, h: 1350, frames: 1 },
  theme: { ground: "#f0f0f0", fg: "#0b0b0c", accent: "#3861f9" },
  layers: [
    { id: "bg", type: "kit:Ground", props: { texture: "none" } },
    {
      id: "title",
      type: "kit:Headline",
      frame: { x: 83, y: 120, w: 914 },
      props: { text: "Say it *plainly*", size: 160, align: "left" },
    },
  ],
};

mount(
  <Page className="kit-preview" bar={{ left: <Logo /> }}>
    <div className="kit-sample" style={{ width: 1080, height: 1350 }}>
      <SceneView scene={SAMPLE} />
    </div>
  </Page>,
);
