// "/kit-preview": sample posters of the house brand, Vorlin, drawn with the
// kit, for checking the kit by eye.
import { SceneView } from "@lumarel/kit";
import type { Scene } from "@lumarel/scene";

import { mount, Page } from "../shell/Page";
import { Logo } from "../ui/Logo";

import "../styles/pages.css";

// The house brand as a brand document: its colours by role and its fonts.
const VORLIN = {
  name: "Vorlin",
  colors: {
    paper: "#f0f0f0",
    ink: "#0b0b0c",
    accent: "#3861f9",
    accent2: "#ffbcfc",
    accent3: "#fde589",
    pine: "#122020",
  },
  fonts: { head: { family: "Stack Sans Headline" }, text: { family: "Switzer" } },
};

const SCALE = 0.3;

interface Sample {
  title: string;
  scene: Scene;
}

const SAMPLES: Sample[] = [
  {
    title: "Feed, paper",
    scene: {
      canvas: { w: 1080, h: 1440, frames: 1 },
      theme: { ground: "#f0f0f0", fg: "#0b0b0c", accent: "#3861f9" },
      layers: [
        { id: "bg", type: "kit:Ground", props: { texture: "none" } },
        { id: "eyebrow", type: "kit:Eyebrow", frame: { x: 83, y: 120, w: 914 }, props: { text: "Vorlin studio" } },
        { id: "title", type: "kit:Headline", frame: { x: 83, y: 190, w: 914 }, props: { text: "Say it *plainly*", size: 170 } },
        {
          id: "sub",
          type: "kit:Sub",
          frame: { x: 83, y: 560, w: 760 },
          props: { text: "Posters in your brand, ready before the coffee is.", size: 44 },
        },
        { id: "domes", type: "kit:Domes", frame: { x: 0, y: 1190, w: 1080, h: 250 }, props: { count: 4, edge: "bottom" } },
      ],
    },
  },
  {
    title: "Square, blue",
    scene: {
      canvas: { w: 1080, h: 1080, frames: 1 },
      theme: { ground: "#3861f9", fg: "#f0f0f0", accent: "#fde589" },
      layers: [
        { id: "bg", type: "kit:Ground", props: { texture: "none" } },
        { id: "stat", type: "kit:Stat", frame: { x: 83, y: 200, w: 914 }, props: { value: "3x", label: "faster from brief to post", size: 300 } },
        { id: "chevrons", type: "kit:Chevrons", frame: { x: 83, y: 820, w: 420, h: 140 }, props: { count: 3, dir: "right", color: "#fde589" } },
      ],
    },
  },
  {
    title: "Story, pink",
    scene: {
      canvas: { w: 1080, h: 1920, frames: 1 },
      theme: { ground: "#ffbcfc", fg: "#0b0b0c", accent: "#3861f9" },
      layers: [
        { id: "bg", type: "kit:Ground", props: { texture: "none" } },
        { id: "lockup", type: "kit:Lockup", frame: { x: 83, y: 140, w: 600 }, props: { name: "Vorlin", size: 56 } },
        { id: "title", type: "kit:Headline", frame: { x: 83, y: 620, w: 914 }, props: { text: "New *season*, same voice", size: 150 } },
        { id: "sticker", type: "kit:Sticker", frame: { x: 700, y: 1400, w: 300 }, props: { text: "Beta", size: 72 } },
      ],
    },
  },
  {
    title: "LinkedIn, ink",
    scene: {
      canvas: { w: 1080, h: 1350, frames: 1 },
      theme: { ground: "#0b0b0c", fg: "#f0f0f0", accent: "#3861f9" },
      layers: [
        { id: "bg", type: "kit:Ground", props: { texture: "none" } },
        { id: "title", type: "kit:Headline", frame: { x: 83, y: 140, w: 914 }, props: { text: "What Tamsel *does*", size: 120 } },
        {
          id: "list",
          type: "kit:List",
          frame: { x: 83, y: 560, w: 914 },
          props: { items: ["Reads your brand", "Lays out the poster", "Keeps your hand edits"], size: 48 },
        },
        { id: "marks", type: "kit:Marks", frame: { x: 0, y: 0, w: 1080, h: 1350 }, props: {} },
      ],
    },
  },
];

function Poster({ sample }: { sample: Sample }) {
  const canvas = sample.scene.canvas as { w: number; h: number };
  return (
    <figure className="kit-sample">
      <div className="kit-frame" style={{ width: canvas.w * SCALE, height: canvas.h * SCALE }}>
        <div style={{ width: canvas.w, height: canvas.h, transform: `scale(${SCALE})`, transformOrigin: "top left" }}>
          <SceneView scene={sample.scene} brand={VORLIN} />
        </div>
      </div>
      <figcaption>
        {sample.title} · {canvas.w} x {canvas.h}
      </figcaption>
    </figure>
  );
}

mount(
  <Page className="kit-preview" bar={{ left: <Logo /> }}>
    <div className="kit-body">
      <h1>Vorlin</h1>
      <div className="kit-samples">
        {SAMPLES.map((s) => (
          <Poster key={s.title} sample={s} />
        ))}
      </div>
    </div>
  </Page>,
);
