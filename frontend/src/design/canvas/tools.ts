// The canvas's pointer work as explicit states, each with enter and exit:
// idle (the select tool) -> pointing -> dragging, resizing, rotating or
// brushing; inserting for the shape and text tools; cropping a photo;
// typing in place; panning. The pointer's state lives here, outside React:
// a gesture shows itself through the overlay's live state and previews to
// the frames, and writes the scene once, when it ends.
import type { Box, PreviewEdit } from "@lumarel/scene";

import type { Op, Scene } from "../../bridge/types";
import { alongSides, DRAG_START, intoFrame, slideOf, outermost, overlaps, pullBack, round1, snapLines, snapShift, union, type Guides, type Poster, type Rect } from "../doc/geometry";
import type { Tool } from "./keys";
import { geometryOp, locate, type Geometry } from "../doc/ops";

export interface Pointer {
  sx: number; // screen px within the canvas
  sy: number;
  x: number; // poster px
  y: number;
  shift: boolean;
  alt: boolean;
  ctrl: boolean;
  button: number;
}

export type Handle = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw" | "rotate";

// What the states need of the page.
export interface Ctx {
  poster(): Poster;
  zoom(): number;
  boxes(): Box[]; // the boxes that may be edited by hand
  allBoxes(): Box[]; // also parts that only the agent may change
  scene(): Scene | undefined;
  guides(): Guides;
  selected(): string[];
  select(ids: string[]): void;
  tool(): Tool;
  setTool(t: Tool): void;
  preview(edits: PreviewEdit[]): void;
  commit(build: (scene: Scene) => { ops: Op[]; pulledBack?: boolean; select?: string[] }): void;
  live(l: { boxes?: Box[] | null; label?: string | null; band?: Rect | null; snaps?: { x: number[]; y: number[] }; measure?: { from: Rect; to: Rect } | null }): void;
  clearLive(): void;
  pan(dx: number, dy: number): void;
  insert(tool: Tool, at: Rect | { x: number; y: number }): void;
  doubleClick(box: Box): boolean; // true: typing started
  crop(): string | null;
  copy(moves: Geometry[]): void;
}

// What each state takes on entering: a transition with the wrong payload
// does not compile.
export interface Entry {
  idle: void;
  pointing: { p: Pointer; target: Box | null };
  dragging: { start: Pointer; copy: boolean };
  resizing: { p: Pointer; box: Box; handle: Handle };
  rotating: { p: Pointer; box: Box };
  brushing: { start: Pointer };
  inserting: Pointer;
  cropping: { p: Pointer; box: Box };
  panning: Pointer;
  typing: void;
}

export type StateName = keyof Entry;

type EntryArgs<K extends StateName> = Entry[K] extends void ? [] : [info: Entry[K]];

export abstract class State<K extends StateName = StateName> {
  constructor(protected m: Machine) {}
  abstract readonly name: K;
  enter(..._info: EntryArgs<K>): void {}
  exit(): void {}
  onPointerDown(_p: Pointer): void {}
  onPointerMove(_p: Pointer): void {}
  onPointerUp(_p: Pointer): void {}
  onCancel(): void {
    this.m.ctx.preview([]);
    this.m.ctx.clearLive();
    this.m.to("idle");
  }
  get ctx(): Ctx {
    return this.m.ctx;
  }
}

// hitBox: the box under a point: the last one drawn there (the frame
// reports its boxes in drawing order), a turned box by its turned shape.
// It is lifted to the level being worked in: its top-level ancestor, unless
// the selection is already inside that ancestor.
export function hitBox(boxes: Box[], x: number, y: number, selected: string[]): Box | null {
  const byId = new Map(boxes.map((b) => [b.id, b]));
  let top: Box | null = null;
  for (const b of boxes) {
    const q = intoFrame(b, x, y);
    if (q.x >= b.x && q.y >= b.y && q.x <= b.x + b.w && q.y <= b.y + b.h) top = b;
  }
  if (!top) return null;
  const open = new Set<string>();
  for (const id of selected) for (let p = byId.get(id)?.parent; p; p = byId.get(p)?.parent) open.add(p);
  for (const id of selected) open.add(id);
  let at = top;
  while (at.parent && byId.has(at.parent) && !open.has(at.parent)) at = byId.get(at.parent)!;
  return at;
}

// handleAt: the handle of the one selected box under the pointer (within
// 6 screen px); texts have no top or bottom handles.
export function handleAt(b: Box, x: number, y: number, zoom: number, text: boolean): Handle | null {
  const r = 6 / zoom;
  const cx = b.x + b.w / 2;
  if (Math.abs(x - cx) <= r && Math.abs(y - (b.y - 24 / zoom)) <= r) return "rotate";
  const cols: [string, number][] = [["w", b.x], ["", cx], ["e", b.x + b.w]];
  const rows: [string, number][] = [["n", b.y], ["", b.y + b.h / 2], ["s", b.y + b.h]];
  for (const [v, hy] of rows) {
    for (const [u, hx] of cols) {
      const name = (v + u) as Handle;
      if (!name || (text && (name === "n" || name === "s"))) continue;
      if (Math.abs(x - hx) <= r && Math.abs(y - hy) <= r) return name;
    }
  }
  return null;
}

// resized: the box after its handle moved by (dx, dy); with ratio the
// proportions stay and the opposite corner or side holds still.
export function resized(b: Rect, h: Handle, dx: number, dy: number, ratio: boolean): Rect {
  let { x, y, w, h: hh } = b;
  if (h.includes("e")) w = b.w + dx;
  if (h.includes("w")) w = b.w - dx;
  if (h.includes("s")) hh = b.h + dy;
  if (h.includes("n")) hh = b.h - dy;
  w = Math.max(1, w);
  hh = Math.max(1, hh);
  if (ratio && b.w > 0 && b.h > 0) {
    const sides = h.length === 1;
    const s = sides ? (h === "e" || h === "w" ? w / b.w : hh / b.h) : Math.max(w / b.w, hh / b.h);
    w = b.w * s;
    hh = b.h * s;
    if (sides && (h === "e" || h === "w")) y = b.y + (b.h - hh) / 2;
    if (sides && (h === "n" || h === "s")) x = b.x + (b.w - w) / 2;
  }
  if (h.includes("w")) x = b.x + b.w - w;
  if (h.includes("n")) y = b.y + b.h - hh;
  return { x, y, w, h: hh };
}

// turned: the turn after the pointer went from a to p around the centre;
// with steps, in 15-degree steps. Within -180..180.
export function turned(start: number, centre: { x: number; y: number }, a: { x: number; y: number }, p: { x: number; y: number }, steps: boolean): number {
  const deg = (q: { x: number; y: number }) => (Math.atan2(q.y - centre.y, q.x - centre.x) * 180) / Math.PI;
  let r = start + deg(p) - deg(a);
  if (steps) r = Math.round(r / 15) * 15;
  r = ((((r + 180) % 360) + 360) % 360) - 180;
  return round1(r);
}

const dist = (a: Pointer, b: Pointer) => Math.hypot(a.sx - b.sx, a.sy - b.sy);

// previewOf turns the ops of a gesture into preview edits for the frames.
export function previewOf(ops: Op[]): PreviewEdit[] {
  const out: PreviewEdit[] = [];
  for (const o of ops) {
    if (o.op === "patch") out.push({ id: o.id, ...(o.patch as { frame?: Record<string, unknown>; props?: Record<string, unknown> }) });
    else if (o.op === "part") out.push({ id: o.id, part: o.patch });
  }
  return out;
}

function geometryOps(scene: Scene, moves: Geometry[]): Op[] {
  return moves.map((g) => geometryOp(scene, g)).filter(isOp);
}

const isOp = (o: Op | null): o is Op => o !== null;

// written: the numbers the design tab shows once the move's op is in: a
// layer's own frame as the op writes it (unturned, within its parent), a
// part's box where the frame does not say.
function written(op: Op | null, g: Geometry): Rect {
  const f = op?.op === "patch" ? ((op.patch as { frame?: Partial<Rect> }).frame ?? {}) : {};
  return { x: f.x ?? g.to.x, y: f.y ?? g.to.y, w: f.w ?? g.to.w, h: f.h ?? g.to.h };
}

const shown = (v: number): string => String(round1(v));

class Idle extends State<"idle"> {
  readonly name = "idle";
  onPointerDown(p: Pointer): void {
    const ctx = this.ctx;
    if (p.button === 1 || this.m.space || ctx.tool() === "hand") return this.m.to("panning", p);
    if (ctx.tool() !== "select") return this.m.to("inserting", p);
    const boxes = ctx.boxes();
    const sel = ctx.selected();
    const one = sel.length === 1 ? boxes.find((b) => b.id === sel[0]) : undefined;
    const crop = ctx.crop();
    if (crop) {
      const photo = boxes.find((b) => b.id === crop);
      if (photo && overlaps(photo, { x: p.x, y: p.y, w: 0.001, h: 0.001 })) return this.m.to("cropping", { p, box: photo });
    }
    if (one) {
      // A turned box's handles turn with it.
      const q = intoFrame(one, p.x, p.y);
      const h = handleAt(one, q.x, q.y, ctx.zoom(), !!one.text);
      if (h === "rotate") return this.m.to("rotating", { p, box: one });
      if (h) return this.m.to("resizing", { p, box: one, handle: h });
    }
    const hit = hitBox(boxes, p.x, p.y, sel);
    if (hit) {
      if (p.shift) ctx.select(sel.includes(hit.id) ? sel.filter((id) => id !== hit.id) : [...sel, hit.id]);
      else if (!sel.includes(hit.id)) ctx.select([hit.id]);
    } else if (!p.shift) {
      ctx.select([]);
    }
    this.m.to("pointing", { p, target: hit });
  }
  onPointerMove(p: Pointer): void {
    // Alt over a box: the distances between the one selected box and it.
    const ctx = this.ctx;
    const sel = ctx.selected();
    if (!p.alt || sel.length !== 1) {
      if (this.m.measuring) {
        this.m.measuring = false;
        ctx.live({ measure: null });
      }
      return;
    }
    const boxes = ctx.boxes();
    const from = boxes.find((b) => b.id === sel[0]);
    if (!from) return;
    const over = hitBox(boxes, p.x, p.y, sel);
    const P = ctx.poster();
    const slide = slideOf(P, from);
    const to = over && over.id !== from.id ? over : { x: slide * P.w, y: 0, w: P.w, h: P.h };
    this.m.measuring = true;
    ctx.live({ measure: { from, to } });
  }
}

class Pointing extends State<"pointing"> {
  readonly name = "pointing";
  private start!: Pointer;
  private target: Box | null = null;
  enter(info: Entry["pointing"]): void {
    this.start = info.p;
    this.target = info.target;
  }
  onPointerMove(p: Pointer): void {
    if (dist(p, this.start) < DRAG_START) return;
    if (this.target && this.ctx.selected().includes(this.target.id)) this.m.to("dragging", { start: this.start, copy: this.start.alt });
    else this.m.to("brushing", { start: this.start });
    this.m.pointerMove(p);
  }
  onPointerUp(): void {
    const sel = this.ctx.selected();
    if (this.target && !this.start.shift && sel.length > 1 && sel.includes(this.target.id)) this.ctx.select([this.target.id]);
    this.m.to("idle");
  }
}

// The boxes a gesture works on: the selected ones that can be edited.
function workingSet(ctx: Ctx): Box[] {
  const sel = new Set(ctx.selected());
  return ctx.boxes().filter((b) => sel.has(b.id));
}

// snapMove: the shift that puts the moving rectangle's edges or centre on
// the nearest line of each axis.
function snapMove(ctx: Ctx, r: Rect, moving: Set<string>): { dx: number; dy: number; snaps: { x: number[]; y: number[] } } {
  const others = ctx.boxes().filter((b) => !moving.has(b.id));
  const lines = snapLines(ctx.poster(), ctx.guides(), others);
  const sx = snapShift([r.x, r.x + r.w / 2, r.x + r.w], lines.x);
  const sy = snapShift([r.y, r.y + r.h / 2, r.y + r.h], lines.y);
  return { dx: sx.shift, dy: sy.shift, snaps: { x: sx.line === null ? [] : [sx.line], y: sy.line === null ? [] : [sy.line] } };
}

class Dragging extends State<"dragging"> {
  readonly name = "dragging";
  private start!: Pointer;
  private copy = false;
  private items: Box[] = [];
  private moves: Geometry[] = [];
  enter(info: Entry["dragging"]): void {
    this.start = info.start;
    this.copy = info.copy;
    this.items = workingSet(this.ctx);
    this.moves = [];
  }
  onPointerMove(p: Pointer): void {
    const ctx = this.ctx;
    if (!this.items.length) return;
    const z = ctx.zoom();
    let dx = (p.sx - this.start.sx) / z;
    let dy = (p.sy - this.start.sy) / z;
    const u = union(this.items);
    let snaps = { x: [] as number[], y: [] as number[] };
    if (!p.ctrl) {
      const s = snapMove(ctx, { ...u, x: u.x + dx, y: u.y + dy }, new Set(this.items.map((b) => b.id)));
      dx += s.dx;
      dy += s.dy;
      snaps = s.snaps;
    }
    this.moves = this.items.map((b) => ({ id: b.id, from: b, to: { ...b, x: b.x + dx, y: b.y + dy } }));
    const scene = ctx.scene();
    const ops = this.moves.map((m) => (scene ? geometryOp(scene, m) : null));
    const at = this.moves.map((m, i) => written(ops[i], m));
    ctx.live({ boxes: this.moves.map((m) => ({ ...(m.from as Box), ...m.to })), label: `${shown(Math.min(...at.map((r) => r.x)))}, ${shown(Math.min(...at.map((r) => r.y)))}`, snaps });
    if (scene && !this.copy) ctx.preview(previewOf(ops.filter(isOp)));
  }
  onPointerUp(): void {
    const ctx = this.ctx;
    const moves = this.moves;
    ctx.clearLive();
    this.m.to("idle");
    if (!moves.length) return;
    let pulled = false;
    const P = ctx.poster();
    const placed = moves.map((g) => {
      const back = pullBack(P, g.to);
      if (!back) return g;
      pulled = true;
      return { ...g, to: { ...g.to, x: back.x, y: back.y } };
    });
    if (this.copy) ctx.copy(placed);
    else ctx.commit((scene) => ({ ops: geometryOps(scene, placed), pulledBack: pulled }));
  }
}

class Resizing extends State<"resizing"> {
  readonly name = "resizing";
  private start!: Pointer;
  private box!: Box;
  private handle!: Handle;
  private move: Geometry | null = null;
  enter(info: Entry["resizing"]): void {
    this.start = info.p;
    this.box = info.box;
    this.handle = info.handle;
    this.move = null;
  }
  onPointerMove(p: Pointer): void {
    const ctx = this.ctx;
    const z = ctx.zoom();
    const h = this.handle;
    let dx = (p.sx - this.start.sx) / z;
    let dy = (p.sy - this.start.sy) / z;
    let snaps = { x: [] as number[], y: [] as number[] };
    // A turned box's sides lie across the lines, so it does not snap.
    if (!p.ctrl && !p.shift && !this.box.rotate) {
      const lines = snapLines(ctx.poster(), ctx.guides(), ctx.boxes().filter((b) => b.id !== this.box.id));
      const b = this.box;
      const ex = h.includes("e") ? b.x + b.w + dx : h.includes("w") ? b.x + dx : null;
      const ey = h.includes("s") ? b.y + b.h + dy : h.includes("n") ? b.y + dy : null;
      if (ex !== null) {
        const s = snapShift([ex], lines.x);
        dx += s.shift;
        if (s.line !== null) snaps.x = [s.line];
      }
      if (ey !== null) {
        const s = snapShift([ey], lines.y);
        dy += s.shift;
        if (s.line !== null) snaps.y = [s.line];
      }
    }
    const to = alongSides(this.box, dx, dy, (along, down) => resized(this.box, h, along, down, p.shift));
    const corner = h.length === 2;
    this.move = { id: this.box.id, from: this.box, to: { ...to, rotate: this.box.rotate }, scale: p.shift && corner ? to.w / this.box.w : undefined };
    const scene = ctx.scene();
    const op = scene ? geometryOp(scene, this.move) : null;
    const size = written(op, this.move);
    ctx.live({ boxes: [{ ...this.box, ...to }], label: `${shown(size.w)} × ${shown(size.h)}`, snaps });
    if (scene) ctx.preview(previewOf(op ? [op] : []));
  }
  onPointerUp(): void {
    const move = this.move;
    this.ctx.clearLive();
    this.m.to("idle");
    if (move) this.ctx.commit((scene) => ({ ops: geometryOps(scene, [move]) }));
  }
}

class Rotating extends State<"rotating"> {
  readonly name = "rotating";
  private start!: Pointer;
  private box!: Box;
  private move: Geometry | null = null;
  enter(info: Entry["rotating"]): void {
    this.start = info.p;
    this.box = info.box;
    this.move = null;
  }
  onPointerMove(p: Pointer): void {
    const b = this.box;
    const r = turned(b.rotate ?? 0, { x: b.x + b.w / 2, y: b.y + b.h / 2 }, this.start, p, p.shift);
    this.move = { id: b.id, from: b, to: { ...b, rotate: r } };
    this.ctx.live({ boxes: [{ ...b, rotate: r }], label: `${Math.round(r)}°` });
    const scene = this.ctx.scene();
    if (scene) this.ctx.preview(previewOf(geometryOps(scene, [this.move])));
  }
  onPointerUp(): void {
    const move = this.move;
    this.ctx.clearLive();
    this.m.to("idle");
    if (move) this.ctx.commit((scene) => ({ ops: geometryOps(scene, [move]) }));
  }
}

const bandOf = (a: Pointer, b: Pointer): Rect => ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) });

class Brushing extends State<"brushing"> {
  readonly name = "brushing";
  private start!: Pointer;
  private before: string[] = [];
  enter(info: Entry["brushing"]): void {
    this.start = info.start;
    this.before = info.start.shift ? this.ctx.selected() : [];
  }
  onPointerMove(p: Pointer): void {
    const band = bandOf(this.start, p);
    const touched = outermost(this.ctx.boxes().filter((b) => overlaps(b, band)));
    const ids = [...this.before, ...touched.map((b) => b.id).filter((id) => !this.before.includes(id))];
    this.ctx.select(ids);
    this.ctx.live({ band });
  }
  onPointerUp(): void {
    this.ctx.clearLive();
    this.m.to("idle");
  }
}

// The shape and text tools: a drag inserts into the dragged rectangle (at
// least 8 x 8), a click centred on the point; then back to select.
class Inserting extends State<"inserting"> {
  readonly name = "inserting";
  private start!: Pointer;
  private band: Rect | null = null;
  enter(p: Pointer): void {
    this.start = p;
    this.band = null;
  }
  onPointerMove(p: Pointer): void {
    if (!this.band && dist(p, this.start) < DRAG_START) return;
    this.band = bandOf(this.start, p);
    this.ctx.live({ band: this.band, label: `${Math.round(this.band.w)} × ${Math.round(this.band.h)}` });
  }
  onPointerUp(p: Pointer): void {
    const tool = this.ctx.tool();
    const band = this.band;
    this.ctx.clearLive();
    this.ctx.setTool("select");
    this.m.to("idle");
    if (band && band.w >= 8 && band.h >= 8) this.ctx.insert(tool, band);
    else this.ctx.insert(tool, { x: p.x, y: p.y });
  }
  onCancel(): void {
    this.ctx.setTool("select");
    super.onCancel();
  }
}

// parsePos reads a photo's "<x>% <y>%" position; 50% each by default.
export function parsePos(v: unknown): { x: number; y: number } {
  const m = typeof v === "string" ? /^\s*(-?[\d.]+)%\s+(-?[\d.]+)%\s*$/.exec(v) : null;
  const clamp = (n: number) => (Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 50);
  return m ? { x: clamp(parseFloat(m[1])), y: clamp(parseFloat(m[2])) } : { x: 50, y: 50 };
}

// cropPos: the position after the picture moved by (dx, dy) poster px
// inside its frame, filled the way "cover" fills it.
export function cropPos(box: Rect, media: { w: number; h: number }, pos: { x: number; y: number }, dx: number, dy: number): string {
  const s = Math.max(box.w / media.w, box.h / media.h);
  const over = { x: media.w * s - box.w, y: media.h * s - box.h };
  const at = (p: number, d: number, o: number) => (o > 0 ? Math.min(100, Math.max(0, p - (d / o) * 100)) : p);
  return `${round1(at(pos.x, dx, over.x))}% ${round1(at(pos.y, dy, over.y))}%`;
}

class Cropping extends State<"cropping"> {
  readonly name = "cropping";
  private start!: Pointer;
  private box!: Box;
  private pos: string | null = null;
  enter(info: Entry["cropping"]): void {
    this.start = info.p;
    this.box = info.box;
    this.pos = null;
  }
  private current(): { x: number; y: number } {
    const scene = this.ctx.scene();
    const layer = scene ? (locate(scene, this.box.id)?.layer as { props?: { pos?: unknown } } | undefined) : undefined;
    return parsePos(layer?.props?.pos);
  }
  onPointerMove(p: Pointer): void {
    const z = this.ctx.zoom();
    const media = this.box.media ?? { w: this.box.w, h: this.box.h };
    this.pos = cropPos(this.box, media, this.current(), (p.sx - this.start.sx) / z, (p.sy - this.start.sy) / z);
    this.ctx.live({ label: this.pos });
    this.ctx.preview([{ id: this.box.id, props: { pos: this.pos } }]);
  }
  onPointerUp(): void {
    const pos = this.pos;
    const id = this.box.id;
    this.ctx.clearLive();
    this.m.to("idle");
    if (pos) this.ctx.commit(() => ({ ops: [{ op: "patch", id, patch: { props: { pos } } }] }));
  }
}

class Panning extends State<"panning"> {
  readonly name = "panning";
  private last!: Pointer;
  enter(p: Pointer): void {
    this.last = p;
  }
  onPointerMove(p: Pointer): void {
    this.ctx.pan(p.sx - this.last.sx, p.sy - this.last.sy);
    this.last = p;
  }
  onPointerUp(): void {
    this.m.to("idle");
  }
}

// Typing is the frame's: the canvas steps aside until the frame reports
// the text done.
class Typing extends State<"typing"> {
  readonly name = "typing";
}

export class Machine {
  space = false; // Space held: the pointer pans
  measuring = false;
  private states: { [K in StateName]: State<K> };
  current: State;
  constructor(public ctx: Ctx) {
    this.states = {
      idle: new Idle(this),
      pointing: new Pointing(this),
      dragging: new Dragging(this),
      resizing: new Resizing(this),
      rotating: new Rotating(this),
      brushing: new Brushing(this),
      inserting: new Inserting(this),
      cropping: new Cropping(this),
      panning: new Panning(this),
      typing: new Typing(this),
    };
    this.current = this.states.idle;
  }
  to<K extends StateName>(name: K, ...info: EntryArgs<K>): void {
    this.current.exit();
    const next: State<K> = this.states[name];
    this.current = next;
    next.enter(...info);
  }
  get state(): StateName {
    return this.current.name;
  }
  pointerDown(p: Pointer): void {
    this.current.onPointerDown(p);
  }
  pointerMove(p: Pointer): void {
    this.current.onPointerMove(p);
  }
  pointerUp(p: Pointer): void {
    this.current.onPointerUp(p);
  }
  cancel(): void {
    this.current.onCancel();
  }
  // A double click types into a text, crops a photo, or asks the agent
  // about a part of the code.
  doubleClick(p: Pointer): void {
    if (this.state !== "idle") return;
    const boxes = this.ctx.allBoxes();
    const hit = hitBox(boxes, p.x, p.y, boxes.map((b) => b.id));
    if (hit && this.ctx.doubleClick(hit)) this.to("typing");
  }
}
