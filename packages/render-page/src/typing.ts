// The in-place plain-text editor that the design page asks for with
// "lumarel:type". It is an element of its own laid over the text, so the
// drawing underneath stays as React drew it; the text underneath is hidden
// while the person types.
import { isObj, type Scene } from "@lumarel/scene";

import { accentEdit, findLayer } from "./frame";

export interface TextDone {
  id: string;
  text: string;
  changed: boolean;
}

export interface Typing {
  id: string;
  // hide hides the text underneath again after a redraw.
  hide(): void;
  // end ends typing and reports the text.
  end(): void;
}

function ownText(el: Element): boolean {
  return Array.from(el.childNodes).some((n) => n.nodeType === 3 && (n as Text).data.trim() !== "");
}

// The element that holds all of a layer's or part's text: the nearest
// common ancestor of its text nodes outside drawings.
function textHost(el: HTMLElement): HTMLElement {
  const holders = [el, ...Array.from(el.querySelectorAll<HTMLElement>("*"))].filter((e) => !e.closest("svg") && ownText(e));
  if (!holders.length) return el;
  let common: HTMLElement = holders[0];
  for (const h of holders.slice(1)) while (!common.contains(h) && common !== el && common.parentElement) common = common.parentElement;
  return common;
}

export function findTyped(host: HTMLElement, id: string): HTMLElement | null {
  const esc = CSS.escape(id);
  const el = host.querySelector<HTMLElement>(`[data-layer="${esc}"], [data-part="${esc}"]`);
  return el ? textHost(el) : null;
}

const COPIED = [
  "fontFamily",
  "fontSize",
  "fontWeight",
  "fontStyle",
  "lineHeight",
  "letterSpacing",
  "wordSpacing",
  "textAlign",
  "textTransform",
  "color",
  "paddingTop",
  "paddingRight",
  "paddingBottom",
  "paddingLeft",
] as const;

// kitText is the text prop of a kit layer (accents stored as "*word*"),
// or null for any other element.
function kitText(scene: Scene, id: string): string | null {
  const l = findLayer(scene.layers, id);
  if (!l || typeof l.type !== "string" || !l.type.startsWith("kit:") || !isObj(l.props)) return null;
  return typeof l.props.text === "string" ? l.props.text : null;
}

// A run of the editor's text as the person sees it, and where its words
// start in the stored text.
interface Piece {
  node: Text | null; // null: a line break element
  accent: boolean;
  at: number; // offset of the first character in the stored text
}

// storedOf reads the editor back into the stored form: the accented
// words between asterisks.
function storedOf(el: HTMLElement): { text: string; pieces: Piece[] } {
  const pieces: Piece[] = [];
  let text = "";
  let open = false;
  const visit = (n: Node, accent: boolean) => {
    if (n.nodeType === 3) {
      const data = (n as Text).data;
      if (!data) return;
      if (accent !== open) {
        text += "*";
        open = accent;
      }
      pieces.push({ node: n as Text, accent, at: text.length });
      text += data;
    } else if (n.nodeName === "BR") {
      if (open) text += "*";
      open = false;
      pieces.push({ node: null, accent: false, at: text.length });
      text += "\n";
    } else {
      const inner = accent || (n as Element).hasAttribute?.("data-accent");
      // A block that the browser made for a new line starts one.
      if (n !== el && (n.nodeName === "DIV" || n.nodeName === "P") && text && !text.endsWith("\n")) {
        if (open) text += "*";
        open = false;
        text += "\n";
      }
      for (const c of Array.from(n.childNodes)) visit(c, inner);
    }
  };
  visit(el, false);
  if (open) text += "*";
  return { text: text.replace(/\n$/, ""), pieces };
}

// showStored fills the editor with the words of a stored text, accented
// words in the accent colour; it answers where each run went.
function showStored(el: HTMLElement, stored: string, accent: string): Piece[] {
  el.textContent = "";
  const pieces: Piece[] = [];
  let at = 0;
  let rest = stored;
  for (;;) {
    const a = rest.indexOf("*");
    const b = a < 0 ? -1 : rest.indexOf("*", a + 1);
    const plain = a < 0 || b < 0 ? rest : rest.slice(0, a);
    if (plain) {
      const t = document.createTextNode(plain);
      el.appendChild(t);
      pieces.push({ node: t, accent: false, at });
    }
    if (a < 0 || b < 0) return pieces;
    if (b > a + 1) {
      const span = document.createElement("span");
      span.setAttribute("data-accent", "");
      span.style.color = accent;
      const t = document.createTextNode(rest.slice(a + 1, b));
      span.appendChild(t);
      el.appendChild(span);
      pieces.push({ node: t, accent: true, at: at + a + 1 });
    }
    at += b + 1;
    rest = rest.slice(b + 1);
  }
}

// The editor's place for an offset in the stored text: the run holding
// it, past its asterisk when it falls on one.
function placeOf(pieces: Piece[], offset: number): [Node, number] | null {
  let best: [Node, number] | null = null;
  for (const p of pieces) {
    if (!p.node) continue;
    if (offset < p.at) return best ?? [p.node, 0];
    best = [p.node, Math.min(offset - p.at, p.node.length)];
  }
  return best;
}

function selectStored(pieces: Piece[], start: number, end: number): void {
  const a = placeOf(pieces, start);
  const b = placeOf(pieces, end);
  if (!a || !b) return;
  const range = document.createRange();
  range.setStart(a[0], a[1]);
  range.setEnd(b[0], b[1]);
  const sel = window.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}

// The selection as offsets in the stored text.
function storedSelection(pieces: Piece[]): [number, number] | null {
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount) return null;
  const r = sel.getRangeAt(0);
  const at = (node: Node, offset: number): number | null => {
    const p = pieces.find((q) => q.node === node);
    if (p) return p.at + offset;
    // An element boundary: the start of the run at or after that child.
    const child = node.childNodes[offset] ?? null;
    for (const q of pieces) if (q.node && child && (child === q.node || child.contains(q.node))) return q.at;
    return null;
  };
  const s = at(r.startContainer, r.startOffset);
  const e = at(r.endContainer, r.endOffset);
  return s === null || e === null ? null : [s, e];
}

function selectAll(el: HTMLElement): void {
  const range = document.createRange();
  range.selectNodeContents(el);
  const sel = window.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}

// The colour the poster draws accented words in: one already drawn, else
// the scene's accent.
function accentColour(scene: Scene, target: HTMLElement): string {
  const drawn = target.querySelector("[data-accent]");
  if (drawn) return getComputedStyle(drawn).color;
  const theme = (scene as { theme?: unknown }).theme;
  const accent = isObj(theme) ? theme.accent : undefined;
  return typeof accent === "string" && accent.startsWith("#") ? accent : "currentColor";
}

export function startTyping(scene: Scene, host: HTMLElement, id: string, done: (d: TextDone) => void): Typing | null {
  let target = findTyped(host, id);
  if (!target) return null;
  const stored = kitText(scene, id);
  const original = stored ?? target.innerText;

  const box = target.getBoundingClientRect();
  const cs = getComputedStyle(target);
  const accent = accentColour(scene, target);
  const editor = document.createElement("div");
  editor.setAttribute("data-typing", id);
  editor.contentEditable = "plaintext-only";
  editor.spellcheck = false;
  for (const k of COPIED) editor.style[k] = cs[k];
  Object.assign(editor.style, {
    position: "absolute",
    left: `${box.left + window.scrollX}px`,
    top: `${box.top + window.scrollY}px`,
    // As wide as the text's box, so lines wrap where the poster wraps them.
    width: `${box.width}px`,
    minHeight: `${box.height}px`,
    boxSizing: "border-box",
    whiteSpace: "pre-wrap",
    overflowWrap: "break-word",
    margin: "0",
    outline: "2px solid rgba(56, 97, 249, 0.9)",
    outlineOffset: "2px",
    background: "transparent",
    zIndex: "2147483647",
  });
  // A kit text shows its words, the accented ones in colour; the stored
  // marks come back on save.
  if (stored !== null) showStored(editor, stored, accent);
  else editor.textContent = original;
  document.body.appendChild(editor);
  const read = (): string => (stored !== null ? storedOf(editor).text : editor.innerText.replace(/\n$/, ""));
  const shown = read();

  const hide = () => {
    target = findTyped(host, id) ?? target;
    target!.style.visibility = "hidden";
  };
  hide();
  editor.focus();
  selectAll(editor);

  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    editor.removeEventListener("keydown", onKey);
    editor.removeEventListener("blur", end);
    const now = read();
    editor.remove();
    const under = findTyped(host, id) ?? target;
    under!.style.visibility = "";
    // Untouched, the text goes back exactly as it was stored.
    done(now === shown ? { id, text: original, changed: false } : { id, text: now, changed: true });
  };
  const onKey = (e: KeyboardEvent) => {
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === "Escape" || (mod && e.key === "Enter")) {
      e.preventDefault();
      end();
    } else if (mod && e.code === "KeyE") {
      e.preventDefault();
      if (stored === null) return;
      const now = storedOf(editor);
      const at = storedSelection(now.pieces);
      if (!at) return;
      const next = accentEdit(now.text, at[0], at[1]);
      selectStored(showStored(editor, next.text, accent), next.start, next.end);
    }
  };
  editor.addEventListener("keydown", onKey);
  editor.addEventListener("blur", end);
  return { id, hide, end };
}
