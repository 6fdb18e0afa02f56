// The composer: the prompt's text, pictures, "/" actions and "@" brands,
// the layers it changes, the mode and the model; floating over the canvas
// or inline in an empty project.
import { DropdownMenu, Tooltip } from "radix-ui";
import { useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";

import type { CodeNode } from "@lumarel/scene";

import { api } from "../../bridge/bridge";
import type { BrandKit, Layer } from "../../bridge/types";
import { onScreen, useDesign } from "../store";
import { ACTIONS, actionLabel, canSend, readImages, send, setModel, setThought } from "./actions";
import { modelName } from "./words";

export const PLACEHOLDER = "Describe a design or a change";
export const PLACEHOLDER_INLINE = "A launch poster for Vorlin: bold headline, coins, blue ground";
export const NO_BRANDS = "No saved brands yet. Type / and pick Catch my brand to save one.";
const MAX_HEIGHT = 200;

// typedWord finds a "/" or "@" word being typed at the caret: at the start
// or after a space.
export function typedWord(text: string, caret: number): { sigil: "/" | "@"; word: string; start: number } | null {
  const m = /(^|\s)([/@])(\S*)$/.exec(text.slice(0, caret));
  if (!m) return null;
  return { sigil: m[2] as "/" | "@", word: m[3], start: m.index + m[1].length };
}

type Option = { kind: "action" | "brand"; id: string; label: string; hint: string };

export function options(sigil: "/" | "@", word: string, brands: BrandKit[]): Option[] {
  const w = word.toLowerCase();
  if (sigil === "/") return ACTIONS.filter((a) => a.id.includes(w) || a.label.toLowerCase().includes(w)).map((a) => ({ kind: "action", id: a.id, label: a.label, hint: a.hint }));
  return brands
    .filter((b) => b.code.toLowerCase().includes(w) || b.name.toLowerCase().includes(w))
    .map((b) => ({ kind: "brand", id: b.code, label: `@${b.code}`, hint: b.name }));
}

function findName(nodes: (Layer | CodeNode)[] | undefined, id: string): string | null {
  for (const n of nodes ?? []) {
    if (n.id === id) return n.name || n.id;
    const inner = findName(n.children, id);
    if (inner) return inner;
  }
  return null;
}

export function ModeSwitch() {
  const mode = useDesign((s) => s.mode);
  const next = mode === "creative" ? "strict" : "creative";
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <button type="button" className={`mode-switch ${mode}`} aria-label="Switch mode" onClick={() => useDesign.setState({ mode: next })}>
          {mode === "creative" && <span className="pink-dot" aria-hidden />}
          {mode === "creative" ? "Creative" : "Strict"}
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip" sideOffset={6}>
          Switch mode
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

function ModelMenu() {
  const status = useDesign((s) => s.status);
  const models = status.models ?? [];
  const thoughts = status.thoughts ?? [];
  if (!models.length && !thoughts.length) return null;
  const current = models.find((m) => m.id === status.model);
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger className="bar-button model-trigger" aria-label="Model">
        {current ? modelName(current.name) : "Model"}
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={6}>
          {models.length > 0 && <DropdownMenu.Label className="menu-heading">Model</DropdownMenu.Label>}
          {models.map((m) => (
            <DropdownMenu.CheckboxItem key={m.id} className="menu-item" checked={m.id === status.model} onSelect={() => setModel(m.id)}>
              <DropdownMenu.ItemIndicator className="menu-check">✓</DropdownMenu.ItemIndicator>
              <span className="menu-label">{modelName(m.name)}</span>
            </DropdownMenu.CheckboxItem>
          ))}
          {thoughts.length > 0 && <DropdownMenu.Label className="menu-heading">Thinking</DropdownMenu.Label>}
          {thoughts.map((t) => (
            <DropdownMenu.CheckboxItem key={t.id} className="menu-item" checked={t.id === status.thought} onSelect={() => setThought(t.id)}>
              <DropdownMenu.ItemIndicator className="menu-check">✓</DropdownMenu.ItemIndicator>
              <span className="menu-label">{t.name}</span>
            </DropdownMenu.CheckboxItem>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function Changing() {
  const names = useDesign((s) => {
    if (!s.picked.length || !s.selected.length) return "";
    const design = onScreen(s);
    return s.selected.map((id) => findName(s.codeLayers[s.designId], id) ?? findName(design?.layers, id) ?? id).join(", ");
  });
  if (!names) return null;
  return (
    <div className="chip changing">
      <span>Changing</span>
      <span className="chip-names">{names}</span>
      <button type="button" className="chip-x" aria-label="Clear the selection" onClick={() => useDesign.setState({ selected: [] })}>
        ×
      </button>
    </div>
  );
}

export function Composer({ inline }: { inline?: boolean }) {
  const draft = useDesign((s) => s.draft);
  const images = useDesign((s) => s.images);
  const action = useDesign((s) => s.action);
  const brand = useDesign((s) => s.brand);
  const sendable = useDesign(canSend);
  const field = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const [caret, setCaret] = useState(0);
  const [closed, setClosed] = useState<string | null>(null); // the text the list was closed at
  const [brands, setBrands] = useState<BrandKit[] | null>(null);
  const [active, setActive] = useState(0);
  const [dragging, setDragging] = useState(false);

  const typed = closed === draft ? null : typedWord(draft, caret);
  const list = typed ? options(typed.sigil, typed.word, brands ?? []) : [];
  const sigil = typed?.sigil;

  useEffect(() => {
    if (sigil !== "@") return;
    let live = true;
    api.Brands().then(
      (b) => live && setBrands(b ?? []),
      () => live && setBrands([]),
    );
    return () => {
      live = false;
    };
  }, [sigil]);
  useEffect(() => setActive(0), [typed?.word, sigil]);

  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, MAX_HEIGHT)}px`;
  }, [draft]);

  const pick = (o: Option) => {
    if (!typed) return;
    const end = typed.start + 1 + typed.word.length;
    const text = draft.slice(0, typed.start) + draft.slice(end);
    useDesign.setState(o.kind === "action" ? { draft: text, action: o.id } : { draft: text, brand: o.id });
    setCaret(typed.start);
    requestAnimationFrame(() => field.current?.setSelectionRange(typed.start, typed.start));
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (typed && (list.length || sigil === "@")) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        if (list.length) setActive((active + (e.key === "ArrowDown" ? 1 : list.length - 1)) % list.length);
        return;
      }
      if ((e.key === "Enter" || e.key === "Tab") && list.length) {
        e.preventDefault();
        pick(list[Math.min(active, list.length - 1)]);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setClosed(draft);
        return;
      }
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      void send();
    } else if (e.key === "Escape" && !inline) {
      e.preventDefault();
      useDesign.setState({ composer: false });
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...e.clipboardData.files].filter((f) => f.type.startsWith("image/"));
    if (!files.length) return;
    e.preventDefault();
    readImages(files);
  };
  const hasFiles = (e: DragEvent) => [...e.dataTransfer.types].includes("Files");
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    setDragging(false);
    readImages(e.dataTransfer.files);
  };

  return (
    <div
      className={`composer ${inline ? "inline" : "floating"}${dragging ? " dragging" : ""}`}
      onDragOver={(e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
      }}
      onDrop={onDrop}
    >
      {dragging && <div className="drop-hint">Drop reference images</div>}
      {(images.length > 0 || action || brand) && (
        <div className="composer-attachments">
          {images.map((src, i) => (
            <span key={i} className="thumb">
              <img src={src} alt="" />
              <button type="button" className="chip-x" aria-label="Remove image" onClick={() => useDesign.setState((s) => ({ images: s.images.filter((_, j) => j !== i) }))}>
                ×
              </button>
            </span>
          ))}
          {action && (
            <span className="chip">
              {actionLabel(action)}
              <button type="button" className="chip-x" aria-label={`Remove ${actionLabel(action)}`} onClick={() => useDesign.setState({ action: "" })}>
                ×
              </button>
            </span>
          )}
          {brand && (
            <span className="chip">
              @{brand}
              <button type="button" className="chip-x" aria-label={`Remove @${brand}`} onClick={() => useDesign.setState({ brand: "" })}>
                ×
              </button>
            </span>
          )}
        </div>
      )}
      <Changing />
      {typed && (list.length > 0 || sigil === "@") && (
        <div className="pick-list" role="listbox" aria-label={sigil === "/" ? "Actions" : "Your brands"}>
          <p className="pick-heading">{sigil === "/" ? "Actions" : "Your brands"}</p>
          {sigil === "@" && brands !== null && brands.length === 0 && <p className="muted">{NO_BRANDS}</p>}
          {list.map((o, i) => (
            <div
              key={o.id}
              role="option"
              aria-selected={i === active}
              className="pick-option"
              onMouseDown={(e) => {
                e.preventDefault();
                pick(o);
              }}
            >
              <span>{o.label}</span>
              <span className="muted">{o.hint}</span>
            </div>
          ))}
        </div>
      )}
      <textarea
        ref={field}
        aria-label="Message to Tamsel"
        placeholder={inline ? PLACEHOLDER_INLINE : PLACEHOLDER}
        value={draft}
        autoFocus={!inline}
        rows={1}
        onChange={(e) => {
          useDesign.setState({ draft: e.target.value });
          setCaret(e.target.selectionStart);
        }}
        onSelect={(e) => setCaret(e.currentTarget.selectionStart)}
        onKeyDown={onKey}
        onPaste={onPaste}
      />
      <div className="composer-bar">
        <input
          ref={picker}
          type="file"
          accept="image/*"
          multiple
          hidden
          onChange={(e) => {
            readImages(e.target.files ?? []);
            e.target.value = "";
          }}
        />
        <button type="button" className="bar-button" aria-label="Add reference images" title="Add reference images" onClick={() => picker.current?.click()}>
          📎
        </button>
        <ModeSwitch />
        <ModelMenu />
        <span className="spacer" />
        <span className="muted hint">Enter to send</span>
        <button type="button" className="button primary" disabled={!sendable} onClick={() => void send()}>
          Send
        </button>
      </div>
    </div>
  );
}
