// "/home": the projects, newest first, and the trash.
import { useCallback, useEffect, useRef, useState } from "react";

import { AccountMenu } from "../../account/AccountMenu";
import { useAuth } from "../../account/auth";
import { api } from "../../bridge/bridge";
import type { Project, Trashed } from "../../bridge/types";
import { matching, plural, quoted, sortProjects } from "../../lib/projects";
import { designPage, go } from "../../routes";
import { Page } from "../../shell/Page";
import { toast, toastError } from "../../shell/toast";
import { Logo } from "../../ui/Logo";
import { PlaceholderCard, ProjectCard, TrashCard, type CardActions } from "./Card";
import { ConfirmDialog } from "../../ui/Confirm";
import { NewProjectDialog, RenameDialog, type NewProject } from "./dialogs";
import { useProjectLists } from "./lists";

// The "Moved to Trash" toast stays this long, for its Undo.
export const UNDO_MS = 8000;

type Open =
  | { kind: "new" }
  | { kind: "rename"; p: Project }
  | { kind: "delete"; p: Project }
  | { kind: "forever"; t: Trashed }
  | { kind: "empty" }
  | null;

function inTextField(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  return !!el && (el.isContentEditable || el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT");
}

function SearchField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <input
      className="search"
      type="search"
      placeholder="Search projects"
      aria-label="Search projects"
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          onChange("");
        }
      }}
    />
  );
}

function NoMatch({ query }: { query: string }) {
  return (
    <div className="empty">
      <h3>No projects match</h3>
      <p>Nothing is called {quoted(query)}.</p>
    </div>
  );
}

export function Home() {
  const known = useAuth();
  const lists = useProjectLists();
  const [query, setQuery] = useState("");
  const [view, setView] = useState<"projects" | "trash">("projects");
  const [dialog, setDialog] = useState<Open>(() =>
    new URLSearchParams(location.search).get("new") === "1" ? { kind: "new" } : null,
  );
  const lastFocused = useRef<string | null>(null);

  const projects = lists.projects;
  const trash = lists.trash;
  const searching = query.trim() !== "";
  const shown = projects && matching(projects, query);
  const shownTrash = matching(trash, query);

  // Keys, while no dialog is open: Ctrl/Cmd N for a new project; Delete,
  // outside a text field, for the focused (or last focused) project.
  const keys = useRef({ dialog, projects, view });
  keys.current = { dialog, projects, view };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keys.current;
      if (k.dialog) return;
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "n") {
        e.preventDefault();
        setDialog({ kind: "new" });
        return;
      }
      if (e.key === "Delete" && !inTextField(e.target) && k.view === "projects") {
        const p = k.projects?.find((x) => x.id === lastFocused.current);
        if (p) {
          e.preventDefault();
          setDialog({ kind: "delete", p });
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const close = useCallback(() => setDialog(null), []);

  const create = async (n: NewProject) => {
    try {
      const p = await api.CreateProject(n.name, n.format, n.width, n.height);
      go(designPage(p.id));
    } catch (e) {
      toastError(e);
    }
  };

  const rename = async (p: Project, name: string) => {
    setDialog(null);
    try {
      const renamed = await api.RenameProject(p.id, name);
      lists.change((l) => ({ ...l, projects: l.projects.map((x) => (x.id === p.id ? renamed : x)) }));
    } catch (e) {
      toastError(e);
    }
  };

  const restore = async (key: string) => {
    try {
      const back = await api.RestoreProject(key);
      lists.change((l) => ({
        projects: sortProjects([back, ...l.projects.filter((x) => x.id !== back.id)]),
        trash: l.trash.filter((t) => t.key !== key),
      }));
      lists.reload();
    } catch (e) {
      toastError(e);
    }
  };

  const moveToTrash = async (p: Project) => {
    setDialog(null);
    try {
      const key = await api.DeleteProject(p.id);
      lists.change((l) => ({ ...l, projects: l.projects.filter((x) => x.id !== p.id) }));
      lists.reload();
      toast(`Moved ${quoted(p.name)} to Trash`, { ms: UNDO_MS, action: { label: "Undo", run: () => restore(key) } });
    } catch (e) {
      toastError(e);
    }
  };

  const forget = async (t: Trashed) => {
    setDialog(null);
    try {
      await api.DeleteForever(t.key);
      lists.change((l) => ({ ...l, trash: l.trash.filter((x) => x.key !== t.key) }));
    } catch (e) {
      toastError(e);
    }
  };

  const emptyTrash = async () => {
    setDialog(null);
    try {
      await api.EmptyTrash();
      lists.change((l) => ({ ...l, trash: [] }));
    } catch (e) {
      toastError(e);
      lists.reload();
    }
  };

  const actions: CardActions = {
    open: (p) => go(designPage(p.id)),
    rename: (p) => setDialog({ kind: "rename", p }),
    duplicate: async (p) => {
      try {
        const copy = await api.DuplicateProject(p.id);
        lists.change((l) => ({ ...l, projects: sortProjects([copy, ...l.projects.filter((x) => x.id !== copy.id)]) }));
        toast(`Duplicated as ${quoted(copy.name)}`);
      } catch (e) {
        toastError(e);
      }
    },
    remove: (p) => setDialog({ kind: "delete", p }),
  };

  const trashButton = (
    <button type="button" className="button" onClick={() => setView("trash")}>
      {trash.length ? `Trash (${trash.length})` : "Trash"}
    </button>
  );
  const newButton = (
    <button type="button" className="button primary" onClick={() => setDialog({ kind: "new" })}>
      New project
    </button>
  );

  let body;
  if (view === "trash") {
    body = (
      <section className="list" aria-label="Trash">
        <div className="list-head">
          <h2>
            Trash <span className="count">{trash.length}</span>
          </h2>
          <button type="button" className="button" onClick={() => setView("projects")}>
            All projects
          </button>
        </div>
        {trash.length === 0 ? (
          <div className="empty">
            <h3>Trash is empty</h3>
            <p>Deleted projects wait here until you restore them or delete them for good.</p>
          </div>
        ) : (
          <>
            <div className="list-note">
              <p>Restore a project to put it back on Home. Delete forever removes its files from this computer.</p>
              <button type="button" className="button danger-text" onClick={() => setDialog({ kind: "empty" })}>
                Empty trash
              </button>
            </div>
            {shownTrash.length === 0 ? (
              <NoMatch query={query.trim()} />
            ) : (
              <div className="cards">
                {shownTrash.map((t) => (
                  <TrashCard
                    key={t.key}
                    t={t}
                    onRestore={() => restore(t.key)}
                    onForget={() => setDialog({ kind: "forever", t })}
                  />
                ))}
              </div>
            )}
          </>
        )}
      </section>
    );
  } else if (!projects) {
    body = (
      <div className="cards" aria-busy="true">
        {Array.from({ length: 8 }, (_, i) => (
          <PlaceholderCard key={i} />
        ))}
      </div>
    );
  } else if (projects.length === 0) {
    body = (
      <div className="empty first">
        <h3>No projects yet</h3>
        <p>Start one and Tamsel designs it with you.</p>
        <div className="empty-buttons">
          {newButton}
          {trash.length > 0 && trashButton}
        </div>
      </div>
    );
  } else {
    body = (
      <section className="list" aria-label="All projects">
        <div className="list-head">
          <h2>
            {searching ? "Results" : "All projects"} <span className="count">{shown!.length}</span>
          </h2>
          {trashButton}
        </div>
        {shown!.length === 0 ? (
          <NoMatch query={query.trim()} />
        ) : (
          <div className="cards">
            {shown!.map((p) => (
              <ProjectCard key={p.id} p={p} actions={actions} onFocus={() => (lastFocused.current = p.id)} />
            ))}
          </div>
        )}
      </section>
    );
  }

  return (
    <Page
      className="home"
      bar={{ left: <Logo />, centre: <SearchField value={query} onChange={setQuery} />, right: <AccountMenu known={known} /> }}
    >
      <div className="home-body">
        <header className="page-head">
          <div>
            <h1>Projects</h1>
            <p>Each project keeps its designs, assets and brand together on this computer.</p>
          </div>
          {/* A tooltip of its own: the menu library's one would weigh on every page. */}
          <span className="has-tip">
            <button
              type="button"
              className="button primary"
              aria-describedby="new-project-tip"
              onClick={() => setDialog({ kind: "new" })}
            >
              New project
            </button>
            <span role="tooltip" id="new-project-tip" className="tooltip tip-below">
              New project <kbd>Ctrl N</kbd>
            </span>
          </span>
        </header>
        {body}
      </div>
      {dialog?.kind === "new" && <NewProjectDialog onClose={close} onCreate={create} />}
      {dialog?.kind === "rename" && (
        <RenameDialog project={dialog.p} onClose={close} onSave={(name) => rename(dialog.p, name)} />
      )}
      {dialog?.kind === "delete" && (
        <ConfirmDialog
          title="Move to Trash?"
          text={`${quoted(dialog.p.name)} moves to Trash on Home. Restore it from there, or delete it forever.`}
          confirm="Move to Trash"
          onClose={close}
          onConfirm={() => moveToTrash(dialog.p)}
        />
      )}
      {dialog?.kind === "forever" && (
        <ConfirmDialog
          title="Delete forever?"
          text={`${quoted(dialog.t.name)} and all its designs, assets and exports inside the project are wiped from this computer. This can't be undone.`}
          confirm="Delete forever"
          onClose={close}
          onConfirm={() => forget(dialog.t)}
        />
      )}
      {dialog?.kind === "empty" && (
        <ConfirmDialog
          title="Empty trash?"
          text={`${plural(trash.length, "project", "projects")} will be wiped from this computer. This can't be undone.`}
          confirm="Empty trash"
          onClose={close}
          onConfirm={emptyTrash}
        />
      )}
    </Page>
  );
}
