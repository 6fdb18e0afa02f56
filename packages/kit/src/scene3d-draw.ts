// Draws one Scene3D object with three.js into a canvas: a lit object with
// a soft shadow on an invisible floor. Loaded on first use only.
import {
  AmbientLight,
  BoxGeometry,
  CapsuleGeometry,
  Color,
  ConeGeometry,
  CylinderGeometry,
  DirectionalLight,
  HemisphereLight,
  IcosahedronGeometry,
  Mesh,
  MeshStandardMaterial,
  PCFSoftShadowMap,
  PerspectiveCamera,
  PlaneGeometry,
  Scene,
  ShadowMaterial,
  SphereGeometry,
  TorusGeometry,
  TorusKnotGeometry,
  WebGLRenderer,
  type BufferGeometry,
} from "three";

import type { Scene3DSpec } from "./scene3d";

// One renderer for the whole page, drawing off screen: every 3D layer is
// copied from it, so a page pays for one GL context and compiles each
// shader program once, however many layers it has.
let shared: WebGLRenderer | null = null;
let warmed = false; // shared has compiled its programs

function renderer(): WebGLRenderer {
  if (shared && !shared.getContext().isContextLost()) return shared;
  shared?.dispose();
  const canvas = document.createElement("canvas");
  const r = new WebGLRenderer({ canvas, antialias: true, alpha: true, preserveDrawingBuffer: true });
  r.shadowMap.enabled = true;
  r.shadowMap.type = PCFSoftShadowMap;
  r.setPixelRatio(1);
  shared = r;
  warmed = false;
  performance.mark("lumarel:3d-context");
  return r;
}

function geometry(name: string): BufferGeometry {
  switch (name) {
    case "cube":
    case "box":
      return new BoxGeometry(1.5, 1.5, 1.5);
    case "cylinder":
      return new CylinderGeometry(0.85, 0.85, 1.6, 64);
    case "cone":
      return new ConeGeometry(0.95, 1.8, 64);
    case "torus":
      return new TorusGeometry(0.8, 0.32, 48, 128);
    case "knot":
      return new TorusKnotGeometry(0.65, 0.22, 200, 32);
    case "capsule":
      return new CapsuleGeometry(0.6, 0.9, 16, 32);
    case "gem":
      return new IcosahedronGeometry(1.05, 0);
    default:
      return new SphereGeometry(1, 64, 48);
  }
}

const LIGHTS: Record<string, [number, number, number]> = {
  "top-left": [-3, 5, 4],
  "top-right": [3, 5, 4],
  top: [0, 6, 2],
  left: [-5, 2, 3],
  right: [5, 2, 3],
  front: [0, 2, 6],
};

// The materials outlive the scenes. three.js deletes a shader program when
// the last material using it is disposed, so a material per draw would have
// every draw compile its programs again (a third of a second on a software
// GL), and the warm-up would be for nothing.
let materials: { object: MeshStandardMaterial; floor: ShadowMaterial } | null = null;

function material(color: string) {
  materials ??= {
    object: new MeshStandardMaterial({ roughness: 0.42, metalness: 0.05 }),
    floor: new ShadowMaterial({ opacity: 0.22 }),
  };
  materials.object.color.set(color);
  return materials;
}

// stage lays out one object's scene; its geometry is the caller's to
// dispose.
function stage(s: Scene3DSpec, pw: number, ph: number) {
  const scene = new Scene();
  if (s.bg && s.bg !== "transparent") scene.background = new Color(s.bg);
  const camera = new PerspectiveCamera(32, s.width / s.height, 0.1, 100);
  camera.position.set(0, 0.6, 6.2);
  camera.lookAt(0, -0.1, 0);

  const mats = material(s.color);
  const mesh = new Mesh(geometry(s.object), mats.object);
  const d = Math.PI / 180;
  mesh.rotation.set(s.rotate[0] * d, s.rotate[1] * d, s.rotate[2] * d);
  mesh.castShadow = true;
  scene.add(mesh);

  const floor = new Mesh(new PlaneGeometry(20, 20), mats.floor);
  floor.rotation.x = -Math.PI / 2;
  floor.position.y = -1.35;
  floor.receiveShadow = true;
  scene.add(floor);

  scene.add(new HemisphereLight(0xffffff, 0x444444, 0.9));
  scene.add(new AmbientLight(0xffffff, 0.25));
  const sun = new DirectionalLight(0xffffff, 2.4);
  const [lx, ly, lz] = LIGHTS[s.light] ?? LIGHTS["top-left"];
  sun.position.set(lx, ly, lz);
  sun.castShadow = true;
  // The shadow's detail follows the canvas: a thumbnail does not pay for
  // an export's shadow map.
  const map = Math.min(1024, Math.max(256, 2 ** Math.ceil(Math.log2(Math.max(pw, ph)))));
  sun.shadow.mapSize.set(map, map);
  sun.shadow.radius = 8;
  sun.shadow.camera.left = -4;
  sun.shadow.camera.right = 4;
  sun.shadow.camera.top = 4;
  sun.shadow.camera.bottom = -4;
  scene.add(sun);
  // The renderer outlives the scene: what the scene made goes with it.
  const dispose = () => {
    for (const m of [mesh, floor]) m.geometry.dispose();
    sun.shadow.dispose();
  };
  return { scene, camera, dispose };
}

// The canvas's own size (scene3d.tsx sets it the same way).
const side = (v: number, ratio: number) => Math.max(1, Math.round(v * ratio));

// warm creates the page's renderer and draws a tiny scene through the
// whole path a layer takes (programs, shadow, copy into a 2D canvas), once.
// The render page calls it before the poster's first paint: once the page
// is painting, the GL context waits for the GPU process.
export function warm(): void {
  renderer();
  if (warmed) return;
  const c = document.createElement("canvas");
  c.width = c.height = 8;
  draw(c, { object: "cube", color: "#808080", bg: "transparent", light: "top-left", rotate: [0, 0, 0], width: 8, height: 8, ratio: 1 });
  warmed = true;
  performance.mark("lumarel:3d-warm");
}

export function draw(canvas: HTMLCanvasElement, s: Scene3DSpec): void {
  const r = renderer();
  const pw = side(s.width, s.ratio);
  const ph = side(s.height, s.ratio);
  const out = canvas.getContext("2d");
  if (!out) throw new Error("3D layer: no 2D context for its canvas");
  r.setSize(pw, ph, false);
  const st = stage(s, pw, ph);
  // The shader programs are the long part on a software GL: compiled on
  // their own, they leave a mark between the two steps.
  r.compile(st.scene, st.camera);
  performance.mark("lumarel:3d-compiled");
  r.render(st.scene, st.camera);
  st.dispose();
  out.clearRect(0, 0, canvas.width, canvas.height);
  out.drawImage(r.domElement, 0, 0);
}
