// One project on the projects page, and one in the trash.
import { ContextMenu, DropdownMenu } from "radix-ui";
import type { ReactNode } from "react";

import type { Project, Trashed } from "../../bridge/types";
import { formatLabel, sizeText } from "../../lib/presets";
import { relativeTime } from "../../lib/time";
import { designPage } from "../../routes";
import { Mark } from "../../ui/Mark";

export interface CardActions {
  open(p: Project): void;
  rename(p: Project): void;
  duplicate(p: Project): void;
  remove(p: Project): void;
}

// The picture box takes the project's shape, kept within sane bounds.
function ratio(p: Project): string {
  const w = p.width > 0 ? p.width : 1;
  const h = p.height > 0 ? p.height : 1;
  const r = Math.min(Math.max(w / h, 0.4), 2.5);
  return String(r);
}

function Thumb({ p }: { p: Project }) {
  const src = p.thumbnail && p.thumbnail.startsWith("data:image/") ? p.thumbnail : "";
  return (
    <div className="card-thumb">
      <div className="card-shape" style={{ aspectRatio: ratio(p) }}>
        {src ? <img src={src} alt="" draggable={false} /> : <Mark size={40} />}
      </div>
    </div>
  );
}

function Details({ p, when }: { p: Project; when: string }) {
  return (
    <div className="card-details">
      <div className="card-name">{p.name}</div>
      <div className="card-meta">
        {formatLabel(p.format)} · {sizeText(p.width, p.height)}
      </div>
      <div className="card-meta">{when}</div>
      {p.libraryProblem ? (
        <div className="card-problem" role="note">
          {p.libraryProblem}
        </div>
      ) : null}
    </div>
  );
}

type MenuParts = typeof DropdownMenu | typeof ContextMenu;

function items(M: MenuParts, p: Project, a: CardActions): ReactNode {
  return (
    <>
      <M.Item className="menu-item" onSelect={() => a.open(p)}>
        Open
      </M.Item>
      <M.Item className="menu-item" onSelect={() => a.rename(p)}>
        Rename
      </M.Item>
      <M.Item className="menu-item" onSelect={() => a.duplicate(p)}>
        Duplicate
      </M.Item>
      <M.Separator className="menu-separator" />
      <M.Item className="menu-item danger" onSelect={() => a.remove(p)}>
        Delete
      </M.Item>
    </>
  );
}

export function ProjectCard({ p, actions, onFocus }: { p: Project; actions: CardActions; onFocus: () => void }) {
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <article className="card" data-project={p.id} onFocusCapture={onFocus}>
          <a className="card-open" href={designPage(p.id)}>
            <Thumb p={p} />
            <Details p={p} when={`Edited ${relativeTime(p.updatedAt)}`} />
          </a>
          <DropdownMenu.Root>
            <DropdownMenu.Trigger className="card-menu icon-button" aria-label="Project actions">
              <svg viewBox="0 0 16 16" aria-hidden="true">
                <circle cx="3" cy="8" r="1.5" />
                <circle cx="8" cy="8" r="1.5" />
                <circle cx="13" cy="8" r="1.5" />
              </svg>
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
                {items(DropdownMenu, p, actions)}
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </article>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu" aria-label="Project actions">
          {items(ContextMenu, p, actions)}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

export function TrashCard(props: { t: Trashed; onRestore: () => void; onForget: () => void }) {
  const { t } = props;
  return (
    <article className="card trashed" data-key={t.key}>
      <Thumb p={t} />
      <Details p={t} when={`Deleted ${relativeTime(t.deletedAt)}`} />
      <div className="card-buttons">
        <button type="button" className="button small" onClick={props.onRestore}>
          Restore
        </button>
        <button type="button" className="button small danger-text" onClick={props.onForget}>
          Delete forever
        </button>
      </div>
    </article>
  );
}

export function PlaceholderCard() {
  return (
    <div className="card placeholder" aria-hidden="true">
      <div className="card-thumb" />
      <div className="card-details">
        <div className="bar" />
        <div className="bar short" />
      </div>
    </div>
  );
}
