// The design page of one project: the title bar's controls, the canvas
// with the live poster frames, the two panels, the composer, and the
// empty-project view.
import { DropdownMenu, Switch, Tooltip } from "radix-ui";
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";

import { api } from "../bridge/bridge";
import { useEvent } from "../bridge/events";
import { go } from "../routes";
import { Page } from "../shell/Page";
import { toastError } from "../shell/toast";
import { Canvas } from "./Canvas";
import { InsertMenu } from "./canvas/InsertMenu";
import { boxOpen } from "./canvas/keys";
import { DesignMenu } from "./DesignMenu";
import { leaveProject, openProject } from "./designs";
import { NewDesignDialog } from "./dialogs";
import { onAgentEvent, onBrandChanged, onDesignChanged, onDesignsChanged, onFrameMessage } from "./events";
import { ExportDialog } from "./ExportDialog";
import { listenFrames } from "./frames";
import { reloadDue, setWatchLive } from "./live";
import { LeftPanel, RightPanel } from "./Panels";
import { effectiveZoom, onScreen, useDesign } from "./store";
import { Composer } from "./thread/Composer";
import { ReviewBar } from "./thread/ReviewBar";
import { setZoom, togglePanel, zoomFit, zoomIn, zoomOut } from "./view";

export const WATCH_ON = "Showing the agent's edits as they land";
export const WATCH_OFF = "Edits appear when the agent finishes, with Undo";

export const WAITING = "Tamsel has changes waiting. They show when it finishes.";
export const SEE_NOW = "See them now";

export const IDEAS = ["A launch poster for a new feature", "A 3 slide carousel explaining how it works", "A story announcing a price drop"];

// designSizeText is the title bar's size of a design.
export function designSizeText(d: { width: number; height: number; frames: number }): string {
  const size = `${d.width} × ${d.height}`;
  return d.frames > 1 ? `${size} · ${d.frames}` : size;
}

// pageKey maps a key press on the page to its action, or null.
export type PageKey = "composer" | "fit" | "in" | "out" | "new";
export function pageKey(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "shiftKey" | "altKey" | "key" | "code">): PageKey | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (e.shiftKey && e.code === "KeyN") return "new";
  if (e.code === "KeyK" && !e.shiftKey) return "composer";
  if (e.code === "Digit0" || e.code === "Numpad0") return "fit";
  if (e.key === "=" || e.key === "+" || e.code === "NumpadAdd") return "in";
  if (e.key === "-" || e.code === "NumpadSubtract") return "out";
  return null;
}

function ProjectName() {
  const project = useDesign((s) => s.project);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const cancelled = useRef(false);
  if (!project) return <span className="project-name" />;

  const save = async () => {
    setEditing(false);
    if (cancelled.current) return;
    const name = text.trim();
    if (!name || name === project.name) return;
    const before = project;
    useDesign.setState({ project: { ...before, name } });
    try {
      const renamed = await api.RenameProject(before.id, name);
      useDesign.setState({ project: renamed ?? { ...before, name } });
    } catch (e) {
      useDesign.setState({ project: before });
      toastError(e);
    }
  };
  const onKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") e.currentTarget.blur();
    else if (e.key === "Escape") {
      cancelled.current = true;
      e.currentTarget.blur();
    }
  };
  if (editing) {
    return (
      <input
        className="project-name-field"
        aria-label="Project name"
        autoFocus
        value={text}
        maxLength={80}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKey}
        onBlur={save}
        onFocus={(e) => e.currentTarget.select()}
      />
    );
  }
  return (
    <button
      type="button"
      className="bar-button project-name"
      onClick={() => {
        cancelled.current = false;
        setText(project.name);
        setEditing(true);
      }}
    >
      {project.name}
    </button>
  );
}

function WatchLive() {
  const on = useDesign((s) => s.watchLive);
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <label className="watch-live">
          <Switch.Root className="switch" checked={on} onCheckedChange={setWatchLive} aria-label="Watch live">
            <Switch.Thumb className="switch-thumb" />
          </Switch.Root>
          <span>Watch live</span>
        </label>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip" sideOffset={6}>
          {on ? WATCH_ON : WATCH_OFF}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

function ZoomMenu() {
  const zoom = useDesign((s) => effectiveZoom(s));
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger className="bar-button zoom-trigger" aria-label="Zoom">
        {Math.round(zoom * 100)}%
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={6}>
          <DropdownMenu.Item className="menu-item" onSelect={zoomIn}>
            <span className="menu-label">Zoom in</span>
            <span className="menu-hint">Ctrl +</span>
          </DropdownMenu.Item>
          <DropdownMenu.Item className="menu-item" onSelect={zoomOut}>
            <span className="menu-label">Zoom out</span>
            <span className="menu-hint">Ctrl -</span>
          </DropdownMenu.Item>
          <DropdownMenu.Item className="menu-item" onSelect={zoomFit}>
            <span className="menu-label">Fit</span>
            <span className="menu-hint">Ctrl 0</span>
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="menu-separator" />
          {[0.5, 1, 2].map((z) => (
            <DropdownMenu.Item key={z} className="menu-item" onSelect={() => setZoom(z)}>
              <span className="menu-label">{z * 100}%</span>
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

// With Watch live off the canvas and the panels keep the version they show
// while the agent works; this says that changes wait, and shows them on
// request.
function WaitingBar() {
  const waiting = useDesign((s) => s.running && !s.watchLive && s.due.length > 0);
  if (!waiting) return null;
  return (
    <div className="review-bar waiting-bar" role="status">
      <span>{WAITING}</span>
      <button type="button" className="button" onClick={reloadDue}>
        {SEE_NOW}
      </button>
    </div>
  );
}

// The button at the bottom of the canvas that opens the composer.
function DesignButton() {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <button type="button" className="button primary design-button" onClick={() => useDesign.setState({ composer: true })}>
          Design
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip" sideOffset={6}>
          Design (Ctrl K)
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

function EmptyProject() {
  const name = useDesign((s) => s.project?.name ?? "");
  return (
    <div className="empty-project">
      <p className="empty-project-name">{name}</p>
      <h1>Describe your first design</h1>
      <p className="muted">Say what it is for and who sees it. Tamsel asks if anything is unclear.</p>
      <Composer inline />
      <div className="ideas">
        {IDEAS.map((idea) => (
          <button key={idea} type="button" className="button idea" onClick={() => useDesign.setState({ draft: idea })}>
            {idea}
          </button>
        ))}
      </div>
    </div>
  );
}

function useKeys(openNew: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = pageKey(e);
      if (!k || boxOpen()) return;
      e.preventDefault();
      if (k === "new") openNew();
      else if (k === "composer") useDesign.setState((s) => ({ composer: !s.composer }));
      else if (k === "fit") zoomFit();
      else if (k === "in") zoomIn();
      else zoomOut();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openNew]);
}

export function DesignPage({ projectId }: { projectId: string }) {
  const loaded = useDesign((s) => s.project !== null);
  const design = useDesign(onScreen);
  const designs = useDesign((s) => s.designs.length);
  const panels = useDesign((s) => s.panels);
  const composer = useDesign((s) => s.composer);
  const project = useDesign((s) => s.project);
  const [newOpen, setNewOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);

  useEffect(() => {
    void openProject(projectId);
    return leaveProject;
  }, [projectId]);
  useEffect(() => listenFrames(onFrameMessage), []);
  useEvent("design:changed", onDesignChanged);
  useEvent("designs:changed", onDesignsChanged);
  useEvent("brand:changed", onBrandChanged);
  useEvent("agent:event", onAgentEvent);
  useEvent("agent:status", (status) => useDesign.setState({ status }));
  const openNew = useRef(() => setNewOpen(true)).current;
  useKeys(openNew);

  const left = (
    <>
      <button type="button" className="bar-button" onClick={() => go("/")}>
        Back to projects
      </button>
      <button type="button" className="bar-button" onClick={() => togglePanel("left")}>
        {panels.left ? "Hide layers" : "Show layers"}
      </button>
      <ProjectName />
      <span className="bar-slash">/</span>
      <DesignMenu onNew={openNew} />
    </>
  );
  const right = (
    <>
      {design && (
        <>
          <InsertMenu />
          <WatchLive />
          <span className="design-size">{designSizeText(design)}</span>
          <ZoomMenu />
          <button type="button" className="button primary bar-export" onClick={() => setExportOpen(true)}>
            Export
          </button>
        </>
      )}
      <button type="button" className="bar-button" onClick={() => togglePanel("right")}>
        {panels.right ? "Hide Tamsel" : "Show Tamsel"}
      </button>
    </>
  );

  return (
    <Page className="design" bar={{ left, right }}>
      <div className="design-body">
        {design ? <Canvas design={design} /> : loaded && designs === 0 && <EmptyProject />}
        <LeftPanel design={design} />
        <RightPanel design={design} />
        {design && (
          <>
            <ReviewBar />
            <WaitingBar />
            {composer ? <Composer /> : <DesignButton />}
          </>
        )}
      </div>
      <NewDesignDialog open={newOpen} onClose={() => setNewOpen(false)} />
      {design && project && <ExportDialog open={exportOpen} onClose={() => setExportOpen(false)} projectId={project.id} design={design} />}
    </Page>
  );
}
