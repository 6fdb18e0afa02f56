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

// kitText is the text prop of a kit layer, which the editor shows as it is
// stored (accents as "*word*"), or null for any other element.
function kitText(scene: Scene, id: string): string | null {
  const l = findLayer(scene.layers, id);
  if (!l || typeof l.type !== "string" || !l.type.startsWith("kit:") || !isObj(l.props)) return null;
  return typeof l.props.text === "string" ? l.props.text : null;
}

function selectRange(el: HTMLElement, start: number, end: number): void {
  const text = el.firstChild;
  const range = document.createRange();
  if (text && text.nodeType === 3) {
    range.setStart(text, Math.min(start, (text as Text).length));
    range.setEnd(text, Math.min(end, (text as Text).length));
  } else {
    range.selectNodeContents(el);
  }
  const sel = window.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}

// Offsets of the selection inside the editor's text.
function selectionIn(el: HTMLElement): [number, number] | null {
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount) return null;
  const r = sel.getRangeAt(0);
  if (!el.contains(r.startContainer)) return null;
  const pre = document.createRange();
  pre.selectNodeContents(el);
  pre.setEnd(r.startContainer, r.startOffset);
  const start = pre.toString().length;
  return [start, start + r.toString().length];
}

export function startTyping(scene: Scene, host: HTMLElement, id: string, done: (d: TextDone) => void): Typing | null {
  let target = findTyped(host, id);
  if (!target) return null;
  const stored = kitText(scene, id);
  const original = stored ?? target.innerText;

  const box = target.getBoundingClientRect();
  const cs = getComputedStyle(target);
  const editor = document.createElement("div");
  editor.setAttribute("data-typing", id);
  editor.contentEditable = "plaintext-only";
  editor.spellcheck = false;
  for (const k of COPIED) editor.style[k] = cs[k];
  Object.assign(editor.style, {
    position: "absolute",
    left: `${box.left + window.scrollX}px`,
    top: `${box.top + window.scrollY}px`,
    minWidth: `${box.width}px`,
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
  editor.textContent = original;
  document.body.appendChild(editor);

  const hide = () => {
    target = findTyped(host, id) ?? target;
    target!.style.visibility = "hidden";
  };
  hide();
  editor.focus();
  selectRange(editor, 0, original.length);

  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    editor.removeEventListener("keydown", onKey);
    editor.removeEventListener("blur", end);
    const text = editor.innerText.replace(/\n$/, "");
    editor.remove();
    const under = findTyped(host, id) ?? target;
    under!.style.visibility = "";
    done({ id, text, changed: text !== original });
  };
  const onKey = (e: KeyboardEvent) => {
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === "Escape" || (mod && e.key === "Enter")) {
      e.preventDefault();
      end();
    } else if (mod && e.code === "KeyE") {
      e.preventDefault();
      if (stored === null) return;
      const at = selectionIn(editor);
      if (!at) return;
      const next = accentEdit(editor.innerText.replace(/\n$/, ""), at[0], at[1]);
      editor.textContent = next.text;
      selectRange(editor, next.start, next.end);
    }
  };
  editor.addEventListener("keydown", onKey);
  editor.addEventListener("blur", end);
  return { id, hide, end };
}
