// The vector module: HarfBuzz compiled to WebAssembly, used to turn text in
// the registered TrueType fonts into SVG path data. The wasm is instantiated
// here directly (not through its Emscripten loader), so it needs no address
// to fetch from and works inside one classic script.

type Exports = Record<string, any> & { memory: WebAssembly.Memory };

export interface Vector {
  registerFont(name: string, ttf: Uint8Array): boolean;
  hasFont(name: string): boolean;
  fonts(): string[];
  textToPath(text: string, font: string, size: number, x?: number, y?: number): string;
  // glyphs shapes a text and gives each glyph's outline drawn at the
  // origin (baseline at y 0), its pen position and its advance.
  glyphs(text: string, font: string, size: number): Glyph[];
}

export interface Glyph {
  d: string;
  x: number;
  advance: number;
}

interface FontRec {
  font: number;
  upem: number;
}

export async function createVector(wasm: BufferSource): Promise<Vector> {
  let ex!: Exports;
  const abort = () => {
    throw new Error("vector module aborted");
  };
  const heapMax = 2 ** 31;
  const env = {
    _abort_js: abort,
    _emscripten_runtime_keepalive_clear: () => {},
    _setitimer_js: () => 0,
    emscripten_resize_heap: (size: number) => {
      size >>>= 0;
      const mem = ex.memory;
      if (size > heapMax) return 0;
      const cur = mem.buffer.byteLength;
      const want = Math.min(heapMax, Math.max(size, cur * 1.2, cur + 16 * 2 ** 20));
      try {
        mem.grow(Math.ceil((want - cur) / 65536));
        return 1;
      } catch {
        return 0;
      }
    },
    proc_exit: abort,
  };
  const { instance } = await WebAssembly.instantiate(wasm, { env, wasi_snapshot_preview1: env });
  ex = instance.exports as Exports;
  ex.__wasm_call_ctors?.();
  const table = ex.__indirect_function_table as WebAssembly.Table;

  const u8 = () => new Uint8Array(ex.memory.buffer);
  const u32 = () => new Uint32Array(ex.memory.buffer);
  const i32 = () => new Int32Array(ex.memory.buffer);

  // Draw callbacks go into the wasm function table through tiny wasm
  // wrapper modules (a JS function cannot be put into a table directly).
  const codes: Record<string, number> = { i: 0x7f, f: 0x7d };
  const addFunction = (fn: (...a: number[]) => void, params: string): number => {
    const p = [...params].map((c) => codes[c]);
    const type = [0x01, 0x60, p.length, ...p, 0x00];
    const bytes = Uint8Array.of(
      0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
      0x01, type.length, ...type,
      0x02, 0x07, 0x01, 0x01, 0x65, 0x01, 0x66, 0x00, 0x00,
      0x07, 0x05, 0x01, 0x01, 0x66, 0x00, 0x00,
    );
    const inst = new WebAssembly.Instance(new WebAssembly.Module(bytes), { e: { f: fn } });
    const idx = table.grow(1);
    table.set(idx, inst.exports.f as any);
    return idx;
  };

  let out: string[] = [];
  let ox = 0;
  let oy = 0;
  let k = 1;
  const f = (v: number) => String(Math.round(v * 100) / 100);
  const X = (v: number) => f(ox + v * k);
  const Y = (v: number) => f(oy - v * k);
  const draw = ex.hb_draw_funcs_create();
  ex.hb_draw_funcs_set_move_to_func(draw, addFunction((_d, _u, _s, x, y) => out.push(`M${X(x)} ${Y(y)}`), "iiiffi"), 0, 0);
  ex.hb_draw_funcs_set_line_to_func(draw, addFunction((_d, _u, _s, x, y) => out.push(`L${X(x)} ${Y(y)}`), "iiiffi"), 0, 0);
  ex.hb_draw_funcs_set_quadratic_to_func(
    draw,
    addFunction((_d, _u, _s, cx, cy, x, y) => out.push(`Q${X(cx)} ${Y(cy)} ${X(x)} ${Y(y)}`), "iiiffffi"),
    0,
    0,
  );
  ex.hb_draw_funcs_set_cubic_to_func(
    draw,
    addFunction(
      (_d, _u, _s, ax, ay, bx, by, x, y) => out.push(`C${X(ax)} ${Y(ay)} ${X(bx)} ${Y(by)} ${X(x)} ${Y(y)}`),
      "iiiffffffi",
    ),
    0,
    0,
  );
  ex.hb_draw_funcs_set_close_path_func(draw, addFunction(() => out.push("Z"), "iiii"), 0, 0);

  const fonts = new Map<string, FontRec>();

  // shape lays the text out with HarfBuzz and draws every glyph; with
  // atOrigin each glyph is drawn at x 0 instead of its pen position.
  const shape = (text: string, name: string, size: number, x: number, y: number, atOrigin = false) => {
    const rec = fonts.get(name);
    if (!rec || !text) return null;
    const buf = ex.hb_buffer_create();
    const n = text.length;
    const tp = ex.malloc(n * 2);
    const words = new Uint16Array(ex.memory.buffer, tp, n);
    for (let i = 0; i < n; i++) words[i] = text.charCodeAt(i);
    ex.hb_buffer_add_utf16(buf, tp, n, 0, n);
    ex.free(tp);
    ex.hb_buffer_guess_segment_properties(buf);
    ex.hb_shape(rec.font, buf, 0, 0);
    const count = ex.hb_buffer_get_length(buf);
    const infos = ex.hb_buffer_get_glyph_infos(buf, 0) / 4;
    const pos = ex.hb_buffer_get_glyph_positions(buf, 0) / 4;
    k = size / rec.upem;
    let pen = 0;
    const gs: { d: string; x: number; advance: number }[] = [];
    for (let i = 0; i < count; i++) {
      const glyph = u32()[infos + i * 5];
      const adv = i32()[pos + i * 5];
      const dx = i32()[pos + i * 5 + 2];
      const dy = i32()[pos + i * 5 + 3];
      out = [];
      ox = atOrigin ? dx * k : x + (pen + dx) * k;
      oy = y - dy * k;
      ex.hb_font_draw_glyph(rec.font, glyph, draw, 0);
      gs.push({ d: out.join(""), x: x + pen * k, advance: adv * k });
      pen += adv;
    }
    ex.hb_buffer_destroy(buf);
    out = [];
    return gs;
  };

  return {
    registerFont(name, ttf) {
      if (ttf.length < 12) return false;
      const ptr = ex.malloc(ttf.length);
      u8().set(ttf, ptr);
      // HB_MEMORY_MODE_WRITABLE with free as the destroy function would need
      // a table entry; the font lives for the page anyway.
      const blob = ex.hb_blob_create(ptr, ttf.length, 2, 0, 0);
      const face = ex.hb_face_create(blob, 0);
      ex.hb_blob_destroy(blob);
      const upem = ex.hb_face_get_upem(face);
      // A blob that is not a font gives the empty face (no glyphs, no tables).
      const sp = ex.malloc(4);
      const head = ex.hb_face_reference_table(face, 0x68656164 /* head */);
      const headLen = ex.hb_blob_get_length(head);
      ex.hb_blob_destroy(head);
      ex.free(sp);
      if (!upem || headLen === 0) {
        ex.hb_face_destroy(face);
        return false;
      }
      const font = ex.hb_font_create(face);
      ex.hb_face_destroy(face);
      const old = fonts.get(name);
      if (old) ex.hb_font_destroy(old.font);
      fonts.set(name, { font, upem });
      return true;
    },
    hasFont: (name) => fonts.has(name),
    fonts: () => [...fonts.keys()],
    textToPath(text, name, size, x = 0, y = 0) {
      const gs = shape(text, name, size, x, y);
      return gs ? gs.map((g) => g.d).join("") : "";
    },
    glyphs(text, name, size) {
      return (shape(text, name, size, 0, 0, true) ?? []).map((g) => ({ d: g.d, x: g.x, advance: g.advance }));
    },
  };
}
