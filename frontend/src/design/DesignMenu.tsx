// The design menu in the title bar: the project's designs, and new,
// rename, duplicate and delete for the design on screen.
import { DropdownMenu } from "radix-ui";
import { useState } from "react";

import { api } from "../bridge/bridge";
import { toastError } from "../shell/toast";
import type { Design } from "../bridge/types";
import { sizeText } from "../lib/presets";
import { reloadDesigns, showDesign } from "./designs";
import { DeleteDesignDialog, RenameDesignDialog } from "./dialogs";
import { onScreen, useDesign } from "./store";

export const designSize = (d: Design) => (d.frames > 1 ? `${d.frames} slides` : sizeText(d.width, d.height));

export function DesignMenu({ onNew }: { onNew: () => void }) {
  const designs = useDesign((s) => s.designs);
  const designId = useDesign((s) => s.designId);
  const current = useDesign(onScreen);
  const projectId = useDesign((s) => s.projectId);
  const [renaming, setRenaming] = useState<Design | null>(null);
  const [deleting, setDeleting] = useState<Design | null>(null);

  const duplicate = async () => {
    if (!current) return;
    try {
      const copy = await api.DuplicateDesign(projectId, current.id);
      await reloadDesigns(copy.id);
      showDesign(copy.id);
    } catch (e) {
      toastError(e);
    }
  };

  return (
    <>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger className="bar-button design-trigger" aria-label="Designs">
          <span className="design-trigger-name">{current?.name ?? "Designs"}</span>
          <svg viewBox="0 0 10 10" aria-hidden="true" className="chevron">
            <path d="M2 4l3 3 3-3" />
          </svg>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu" align="start" sideOffset={6}>
            {designs.map((d) => (
              <DropdownMenu.CheckboxItem key={d.id} className="menu-item" checked={d.id === designId} onSelect={() => showDesign(d.id)}>
                <DropdownMenu.ItemIndicator className="menu-check">✓</DropdownMenu.ItemIndicator>
                <span className="menu-label">{d.name}</span>
                <span className="menu-hint">{designSize(d)}</span>
              </DropdownMenu.CheckboxItem>
            ))}
            {designs.length > 0 && <DropdownMenu.Separator className="menu-separator" />}
            <DropdownMenu.Item className="menu-item" onSelect={onNew}>
              <span className="menu-label">New design</span>
              <span className="menu-hint">Ctrl Shift N</span>
            </DropdownMenu.Item>
            <DropdownMenu.Item className="menu-item" disabled={!current} onSelect={() => setRenaming(current ?? null)}>
              <span className="menu-label">Rename</span>
            </DropdownMenu.Item>
            <DropdownMenu.Item className="menu-item" disabled={!current} onSelect={duplicate}>
              <span className="menu-label">Duplicate</span>
            </DropdownMenu.Item>
            <DropdownMenu.Item className="menu-item" disabled={!current || designs.length <= 1} onSelect={() => setDeleting(current ?? null)}>
              <span className="menu-label">Delete</span>
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <RenameDesignDialog design={renaming} onClose={() => setRenaming(null)} />
      <DeleteDesignDialog design={deleting} onClose={() => setDeleting(null)} />
    </>
  );
}
