// Draws one Scene3D object with three.js into a canvas: a lit object
// standing on an invisible floor, with the shadow the light casts on it
// and a soft contact shadow where it touches. Loaded on first use only.
import {
  AmbientLight,
  BoxGeometry,
  CapsuleGeometry,
  Color,
  ConeGeometry,
  CylinderGeometry,
  DataTexture,
  DirectionalLight,
  HemisphereLight,
  IcosahedronGeometry,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  PCFSoftShadowMap,
  PerspectiveCamera,
  PlaneGeometry,
  Scene,
  ShadowMaterial,
  SphereGeometry,
  TorusGeometry,
  TorusKnotGeometry,
  Vector3,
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
let materials: { object: MeshStandardMaterial; floor: ShadowMaterial; contact: MeshBasicMaterial } | null = null;

// A round patch of black, opaque in its middle and fading to nothing at
// its edge: the contact shadow's picture.
function contactTexture(): DataTexture {
  const n = 64;
  const px = new Uint8Array(n * n * 4);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const r = Math.hypot(x + 0.5 - n / 2, y + 0.5 - n / 2) / (n / 2);
      px[(y * n + x) * 4 + 3] = Math.round(255 * Math.max(0, 1 - r) ** 2);
    }
  }
  const tex = new DataTexture(px, n, n);
  tex.needsUpdate = true;
  return tex;
}

function material(color: string) {
  materials ??= {
    object: new MeshStandardMaterial({ roughness: 0.42, metalness: 0.05 }),
    floor: new ShadowMaterial({ opacity: 0.22 }),
    contact: new MeshBasicMaterial({ color: 0x000000, map: contactTexture(), transparent: true, depthWrite: false }),
  };
  materials.object.color.set(color);
  return materials;
}

// footing measures an object as posed: its lowest point and height, and
// the patch of it within a small height of that point (where it touches
// a floor it stands on).
function footing(mesh: Mesh) {
  mesh.updateMatrixWorld(true);
  const pos = mesh.geometry.getAttribute("position");
  const v = new Vector3();
  const ys = new Float32Array(pos.count);
  let low = Infinity;
  let high = -Infinity;
  let x0 = Infinity, x1 = -Infinity;
  for (let i = 0; i < pos.count; i++) {
    v.fromBufferAttribute(pos, i).applyMatrix4(mesh.matrixWorld);
    ys[i] = v.y;
    low = Math.min(low, v.y);
    high = Math.max(high, v.y);
    x0 = Math.min(x0, v.x);
    x1 = Math.max(x1, v.x);
  }
  const near = low + (high - low) * 0.12;
  const patch = { x0: Infinity, x1: -Infinity, z0: Infinity, z1: -Infinity };
  for (let i = 0; i < pos.count; i++) {
    if (ys[i] > near) continue;
    v.fromBufferAttribute(pos, i).applyMatrix4(mesh.matrixWorld);
    patch.x0 = Math.min(patch.x0, v.x);
    patch.x1 = Math.max(patch.x1, v.x);
    patch.z0 = Math.min(patch.z0, v.z);
    patch.z1 = Math.max(patch.z1, v.z);
  }
  // A point or an edge still leaves a patch of shadow round it.
  const least = (x1 - x0) * 0.3;
  return {
    low,
    height: high - low,
    x: (patch.x0 + patch.x1) / 2,
    z: (patch.z0 + patch.z1) / 2,
    w: Math.max(least, patch.x1 - patch.x0),
    d: Math.max(least, patch.z1 - patch.z0),
  };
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

  // The floor is where the object's lowest point is, so the shadow the
  // light casts starts under the object; one lifted off it ("lift", a share
  // of its height) casts its shadow that much lower, and a fainter and
  // wider contact shadow.
  const foot = footing(mesh);
  const lift = foot.height * s.lift;
  const floor = new Mesh(new PlaneGeometry(20, 20), mats.floor);
  floor.rotation.x = -Math.PI / 2;
  floor.position.y = foot.low - lift;
  floor.receiveShadow = true;
  scene.add(floor);
  mats.floor.opacity = 0.22 / (1 + s.lift);

  const spread = 1.5 * (1 + s.lift);
  const contact = new Mesh(new PlaneGeometry(1, 1), mats.contact);
  contact.rotation.x = -Math.PI / 2;
  contact.scale.set(foot.w * spread, foot.d * spread, 1);
  contact.position.set(foot.x, floor.position.y + 0.002, foot.z);
  contact.renderOrder = 1;
  mats.contact.opacity = 0.45 / (1 + 4 * s.lift);
  scene.add(contact);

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
    for (const m of [mesh, floor, contact]) m.geometry.dispose();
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
  draw(c, { object: "cube", color: "#808080", bg: "transparent", light: "top-left", rotate: [0, 0, 0], lift: 0, width: 8, height: 8, ratio: 1 });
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
