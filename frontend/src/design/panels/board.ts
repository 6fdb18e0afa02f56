// The project board: "board.json" groups designs into sections and may
// hold a place per design; layout puts every design on the board.
export interface Board {
  sections: { title: string; designs: string[] }[];
  at: Record<string, [number, number]>;
}

export const EMPTY_BOARD: Board = { sections: [], at: {} };

export const SECTION_TITLE = 220;
export const SLOT_GAP = 160;
export const SLIDE_GAP = 48;
export const ROW_GAP = 240;
export const WRAP_X = 4800;

// readBoard takes the file's text; anything unreadable reads as empty.
export function readBoard(text: string): Board {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return EMPTY_BOARD;
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return EMPTY_BOARD;
  const o = v as Record<string, unknown>;
  const sections = (Array.isArray(o.sections) ? o.sections : []).flatMap((s) => {
    if (typeof s !== "object" || s === null) return [];
    const r = s as Record<string, unknown>;
    const designs = Array.isArray(r.designs) ? r.designs.filter((d): d is string => typeof d === "string") : [];
    return [{ title: typeof r.title === "string" ? r.title : "", designs }];
  });
  const at: Board["at"] = {};
  if (typeof o.at === "object" && o.at !== null && !Array.isArray(o.at)) {
    for (const [id, p] of Object.entries(o.at as Record<string, unknown>)) {
      if (Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1])) at[id] = [p[0] as number, p[1] as number];
    }
  }
  return { sections, at };
}

export interface BoardDesign {
  id: string;
  width: number;
  height: number;
  frames: number;
}

export interface Placed {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Laid {
  sections: { title: string; y: number; designs: string[] }[];
  places: Placed[];
  width: number;
  height: number;
}

const slotWidth = (d: BoardDesign): number => {
  const n = Math.max(1, d.frames || 1);
  return d.width * n + SLIDE_GAP * (n - 1);
};

export function layout(board: Board, designs: readonly BoardDesign[]): Laid {
  const byId = new Map(designs.map((d) => [d.id, d]));
  const used = new Set<string>();
  const groups: { title: string; designs: BoardDesign[] }[] = [];
  for (const s of board.sections) {
    const ds: BoardDesign[] = [];
    for (const id of s.designs) {
      const d = byId.get(id);
      if (!d || used.has(id)) continue;
      used.add(id);
      ds.push(d);
    }
    groups.push({ title: s.title, designs: ds });
  }
  const rest = designs.filter((d) => !used.has(d.id));
  if (rest.length) groups.push({ title: groups.some((g) => g.title) ? "More" : "", designs: rest });

  const out: Laid = { sections: [], places: [], width: 0, height: 0 };
  let y = 0;
  for (const g of groups) {
    if (g.title) {
      out.sections.push({ title: g.title, y, designs: g.designs.map((d) => d.id) });
      y += SECTION_TITLE;
    } else {
      out.sections.push({ title: "", y, designs: g.designs.map((d) => d.id) });
    }
    let x = 0;
    let rowH = 0;
    for (const d of g.designs) {
      const w = slotWidth(d);
      if (x > 0 && x + w > WRAP_X) {
        y += rowH + ROW_GAP;
        x = 0;
        rowH = 0;
      }
      const at = board.at[d.id];
      const p = at ? { x: Math.max(0, at[0]), y: Math.max(0, at[1]) } : { x, y };
      out.places.push({ id: d.id, x: p.x, y: p.y, w, h: d.height });
      x += w + SLOT_GAP;
      rowH = Math.max(rowH, d.height);
    }
    if (g.designs.length) y += rowH + ROW_GAP;
  }
  for (const p of out.places) {
    out.width = Math.max(out.width, p.x + p.w);
    out.height = Math.max(out.height, p.y + p.h);
  }
  return out;
}
