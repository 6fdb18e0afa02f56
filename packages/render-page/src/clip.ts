// Clip shapes as CSS clip-path values over a layer's box (w × h pixels).

type Opts = Record<string, unknown>;

const n = (v: unknown, def: number) => (typeof v === "number" && Number.isFinite(v) ? v : def);
const s = (v: unknown, def: string) => (typeof v === "string" && v ? v : def);
const f = (v: number) => String(Math.round(v * 100) / 100);

function path(d: string): string {
  return `path("${d}")`;
}

function roundedRect(x: number, y: number, w: number, h: number, r: number): string {
  r = Math.max(0, Math.min(r, w / 2, h / 2));
  return (
    `M${f(x + r)} ${f(y)}H${f(x + w - r)}A${f(r)} ${f(r)} 0 0 1 ${f(x + w)} ${f(y + r)}` +
    `V${f(y + h - r)}A${f(r)} ${f(r)} 0 0 1 ${f(x + w - r)} ${f(y + h)}` +
    `H${f(x + r)}A${f(r)} ${f(r)} 0 0 1 ${f(x)} ${f(y + h - r)}V${f(y + r)}A${f(r)} ${f(r)} 0 0 1 ${f(x + r)} ${f(y)}Z`
  );
}

// A small deterministic generator so that a blob keeps its outline.
function rng(seed: number): () => number {
  let a = (Math.floor(seed) * 2654435761) >>> 0 || 1;
  return () => {
    a ^= a << 13;
    a >>>= 0;
    a ^= a >>> 17;
    a ^= a << 5;
    a >>>= 0;
    return a / 4294967296;
  };
}

export function clipPath(clip: unknown, w: number, h: number): string | undefined {
  let name = "";
  let o: Opts = {};
  if (typeof clip === "string") name = clip;
  else if (clip && typeof clip === "object" && !Array.isArray(clip)) {
    o = clip as Opts;
    if (typeof o.path === "string") return path(o.path.replace(/"/g, ""));
    name = s(o.shape, "");
  } else return undefined;
  const short = Math.min(w, h);
  switch (name) {
    case "rounded":
      return `inset(0 round ${f(n(o.r, Math.round(short * 0.08)))}px)`;
    case "pill":
      return `inset(0 round ${f(short / 2)}px)`;
    case "circle":
      return "ellipse(50% 50% at 50% 50%)";
    case "arch": {
      const r = Math.min(w / 2, h);
      return path(`M0 ${f(h)}V${f(r)}A${f(w / 2)} ${f(r)} 0 0 1 ${f(w)} ${f(r)}V${f(h)}Z`);
    }
    case "bubble": {
      const r = n(o.r, Math.round(short * 0.08));
      const t = Math.round(short * 0.12);
      const tail = s(o.tail, "bottom-left");
      const top = tail.startsWith("top");
      const left = tail.endsWith("left");
      const by = top ? t : 0;
      const body = roundedRect(0, by, w, h - t, r);
      const bx = left ? Math.max(r, w * 0.12) : Math.min(w - r, w * 0.88);
      const dir = left ? 1 : -1;
      const tip = top
        ? `M${f(bx)} ${f(by + 1)}L${f(bx - dir * t * 0.2)} 0L${f(bx + dir * t * 1.2)} ${f(by + 1)}Z`
        : `M${f(bx)} ${f(h - t - 1)}L${f(bx - dir * t * 0.2)} ${f(h)}L${f(bx + dir * t * 1.2)} ${f(h - t - 1)}Z`;
      return path(body + tip);
    }
    case "wave": {
      const edge = s(o.edge, "top");
      const depth = n(o.depth, Math.round(h * 0.06));
      const waves = Math.max(1, Math.round(n(o.waves, 2)));
      const steps = waves * 24;
      const pts: string[] = [];
      const horizontal = edge === "top" || edge === "bottom";
      const len = horizontal ? w : h;
      for (let i = 0; i <= steps; i++) {
        const t = (i / steps) * len;
        const d = (depth / 2) * (1 - Math.cos((i / steps) * waves * 2 * Math.PI));
        if (edge === "top") pts.push(`${f(t)} ${f(d)}`);
        else if (edge === "bottom") pts.push(`${f(w - t)} ${f(h - d)}`);
        else if (edge === "left") pts.push(`${f(d)} ${f(h - t)}`);
        else pts.push(`${f(w - d)} ${f(t)}`);
      }
      const rests: Record<string, string> = {
        top: `L${f(w)} ${f(h)}L0 ${f(h)}`,
        bottom: `L0 0L${f(w)} 0`,
        left: `L${f(w)} 0L${f(w)} ${f(h)}`,
        right: `L0 ${f(h)}L0 0`,
      };
      const rest = rests[edge];
      if (rest === undefined) return undefined;
      return path(`M${pts.join("L")}${rest}Z`);
    }
    case "scallop": {
      const size = Math.max(4, n(o.size, 56));
      const r = size / 2;
      const nx = Math.max(1, Math.round((w - size) / size));
      const ny = Math.max(1, Math.round((h - size) / size));
      const sx = (w - 2 * r) / nx;
      const sy = (h - 2 * r) / ny;
      let d = `M${f(r)} ${f(r)}`;
      for (let i = 0; i < nx; i++) d += `A${f(sx / 2)} ${f(r)} 0 0 1 ${f(r + sx * (i + 1))} ${f(r)}`;
      for (let i = 0; i < ny; i++) d += `A${f(r)} ${f(sy / 2)} 0 0 1 ${f(w - r)} ${f(r + sy * (i + 1))}`;
      for (let i = 0; i < nx; i++) d += `A${f(sx / 2)} ${f(r)} 0 0 1 ${f(w - r - sx * (i + 1))} ${f(h - r)}`;
      for (let i = 0; i < ny; i++) d += `A${f(r)} ${f(sy / 2)} 0 0 1 ${f(r)} ${f(h - r - sy * (i + 1))}`;
      return path(d + "Z");
    }
    case "blob": {
      const rand = rng(n(o.seed, 1));
      const k = 8;
      const pts: [number, number][] = [];
      for (let i = 0; i < k; i++) {
        const a = (i / k) * 2 * Math.PI;
        const rr = 0.78 + rand() * 0.22;
        pts.push([w / 2 + Math.cos(a) * (w / 2) * rr, h / 2 + Math.sin(a) * (h / 2) * rr]);
      }
      // Closed Catmull-Rom through the points, as cubic segments.
      let d = `M${f(pts[0][0])} ${f(pts[0][1])}`;
      for (let i = 0; i < k; i++) {
        const p0 = pts[(i - 1 + k) % k], p1 = pts[i], p2 = pts[(i + 1) % k], p3 = pts[(i + 2) % k];
        d += `C${f(p1[0] + (p2[0] - p0[0]) / 6)} ${f(p1[1] + (p2[1] - p0[1]) / 6)} ${f(p2[0] - (p3[0] - p1[0]) / 6)} ${f(p2[1] - (p3[1] - p1[1]) / 6)} ${f(p2[0])} ${f(p2[1])}`;
      }
      return path(d + "Z");
    }
    case "notch": {
      const corner = s(o.corner, "bottom-right");
      const size = n(o.size, Math.round(short * 0.28));
      const r = Math.max(0, n(o.r, 0));
      const c = Math.min(size, w, h);
      // Corners clockwise from the top left; the notched one is cut square.
      const pts: [number, number][] = [];
      const cornerPts: Record<string, [number, number][]> = {
        "top-left": [[0, c], [c, c], [c, 0]],
        "top-right": [[w - c, 0], [w - c, c], [w, c]],
        "bottom-right": [[w, h - c], [w - c, h - c], [w - c, h]],
        "bottom-left": [[c, h], [c, h - c], [0, h - c]],
      };
      const order: [string, [number, number]][] = [
        ["top-left", [0, 0]],
        ["top-right", [w, 0]],
        ["bottom-right", [w, h]],
        ["bottom-left", [0, h]],
      ];
      for (const [name, p] of order) {
        if (name === corner) pts.push(...cornerPts[name]);
        else pts.push(p);
      }
      if (r <= 0) return `polygon(${pts.map(([x, y]) => `${f(x)}px ${f(y)}px`).join(", ")})`;
      return path(`M${pts.map(([x, y]) => `${f(x)} ${f(y)}`).join("L")}Z`);
    }
  }
  return undefined;
}
