// The insert palette ("/"): the project's photos, the saved components and
// the catalogue, filtered by every word typed; arrows move, Enter inserts.
import { useEffect, useMemo, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";

import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { Asset, Component } from "../../bridge/types";
import { Dialog } from "../../ui/Dialog";
import { setNotice, useDesign } from "../store";
import { CATALOG } from "../doc/catalog";
import { insertComponent, placePhoto, targetDesign } from "../doc/place";
import { insertItem } from "./commands";
import { useEdit } from "./store";

export const SEARCH_HINT = "Insert text, shapes, logo, objects, photos…";

export interface Entry {
  key: string;
  label: string;
  group: string;
  hint: string;
  run(): Promise<void> | void;
}

// matches: every word of the search occurs in "<label> <group> <hint>".
export function matches(e: Pick<Entry, "label" | "group" | "hint">, search: string): boolean {
  const hay = `${e.label} ${e.group} ${e.hint}`.toLowerCase();
  return search
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean)
    .every((w) => hay.includes(w));
}

export const layerCount = (n: number): string => (n === 1 ? "1 layer" : `${n} layers`);

export function paletteEntries(assets: Asset[], components: Component[]): Entry[] {
  const photos = assets.filter((a) => a.kind === "image").slice(0, 24);
  return [
    ...photos.map((a) => ({ key: `photo:${a.id}`, label: a.name, group: "Image", hint: "Project photo", run: () => placePhoto(a) })),
    ...components.map((c) => {
      const n = Array.isArray(c.layers) ? c.layers.length : 0;
      return { key: `component:${String(c.id)}`, label: String(c.name ?? c.id), group: "Components", hint: layerCount(n), run: () => insertComponent(c) };
    }),
    ...CATALOG.map((i) => ({ key: i.id, label: i.label, group: i.group, hint: i.hint, run: () => insertItem(i.id) })),
    { key: "file", label: "Photo from a file…", group: "Image", hint: "Adds it to Assets and places it", run: photoFromFile },
  ];
}

async function photoFromFile(): Promise<void> {
  const s = useDesign.getState();
  try {
    const added = await api.UploadAssets(s.projectId, []);
    const photo = (added ?? []).find((a) => a.kind === "image");
    if (!photo) return;
    useDesign.setState((st) => ({ assets: [...st.assets, ...(added ?? [])] }));
    await placePhoto(photo);
  } catch (e) {
    setNotice(targetDesign(), errorText(e));
  }
}

export function Palette() {
  const open = useEdit((s) => s.palette);
  const projectId = useDesign((s) => s.projectId);
  const assets = useDesign((s) => s.assets);
  const [components, setComponents] = useState<Component[]>([]);
  const [search, setSearch] = useState("");
  const [at, setAt] = useState(0);

  useEffect(() => {
    if (!open) return;
    setSearch("");
    setAt(0);
    let alive = true;
    api.Components(projectId).then(
      (c) => alive && setComponents(c ?? []),
      () => alive && setComponents([]),
    );
    return () => {
      alive = false;
    };
  }, [open, projectId]);

  const shown = useMemo(() => paletteEntries(assets, components).filter((e) => matches(e, search)), [assets, components, search]);
  const close = () => useEdit.setState({ palette: false });
  const run = (e: Entry | undefined) => {
    if (!e) return;
    close();
    void e.run();
  };
  const onKey = (e: ReactKeyboardEvent) => {
    if (e.key === "ArrowDown") setAt((i) => Math.min(shown.length - 1, i + 1));
    else if (e.key === "ArrowUp") setAt((i) => Math.max(0, i - 1));
    else if (e.key === "Enter") run(shown[at]);
    else return;
    e.preventDefault();
  };

  return (
    <Dialog open={open} onClose={close} title="Insert" className="palette">
      <input className="palette-search" autoFocus placeholder={SEARCH_HINT} aria-label={SEARCH_HINT} value={search} onKeyDown={onKey} onChange={(e) => (setSearch(e.target.value), setAt(0))} />
      <ul className="palette-list" role="listbox" aria-label="Insert">
        {shown.map((e, i) => (
          <li key={e.key} role="option" aria-selected={i === at} onMouseEnter={() => setAt(i)} onClick={() => run(e)}>
            <span className="palette-label">{e.label}</span>
            <span className="palette-group">{e.group}</span>
            <span className="palette-hint">{e.hint}</span>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
