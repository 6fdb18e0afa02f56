// The left and right panels: they slide in and out, and each has a handle
// on its inner edge that sets its width (a double click restores it).
import { useEffect, useRef, useState, type PointerEvent, type ReactNode } from "react";

import type { Design } from "../bridge/types";
import { resetPanelWidth, storePanelWidth } from "./view";
import { Choice, SCALE_OPTIONS } from "./ExportDialog";
import { DEFAULT_FORMAT, DEFAULT_SCALE, FORMATS, outputLine } from "./exporting";
import { setNotice, useDesign } from "./store";
import { AssetsTab } from "./panels/AssetsTab";
import { BrandFontFaces, BrandTab } from "./panels/BrandTab";
import { DesignTab } from "./panels/DesignTab";
import { LayersTab } from "./panels/LayersTab";
import { Conversation } from "./thread/Thread";
import { useExport } from "./useExport";

function Handle({ side }: { side: "left" | "right" }) {
  const start = useRef<{ x: number; w: number } | null>(null);
  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    start.current = { x: e.clientX, w: useDesign.getState().inset[side] };
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const s = start.current;
    if (!s) return;
    const dx = e.clientX - s.x;
    storePanelWidth(side, side === "left" ? s.w + dx : s.w - dx);
  };
  return (
    <div
      className={`panel-handle ${side}`}
      role="separator"
      aria-orientation="vertical"
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={() => (start.current = null)}
      onPointerCancel={() => (start.current = null)}
      onDoubleClick={() => resetPanelWidth(side)}
    />
  );
}

function Panel({ side, children }: { side: "left" | "right"; children: ReactNode }) {
  const shown = useDesign((s) => s.panels[side]);
  const width = useDesign((s) => s.inset[side]);
  return (
    <aside className={`panel ${side}${shown ? "" : " hidden"}`} style={{ width }} aria-hidden={!shown} inert={!shown}>
      {children}
      <Handle side={side} />
    </aside>
  );
}

const LEFT_TABS = [
  { id: "layers", label: "Layers" },
  { id: "assets", label: "Assets" },
  { id: "brand", label: "Brand" },
];
const RIGHT_TABS = [
  { id: "design", label: "Design" },
  { id: "agent", label: "Tamsel" },
] as const;

function Tabs<T extends string>({ tabs, value, pick }: { tabs: readonly { id: T; label: string }[]; value: string; pick: (id: T) => void }) {
  return (
    <div className="tabs" role="tablist">
      {tabs.map((t) => (
        <button key={t.id} type="button" role="tab" aria-selected={value === t.id} className="tab" onClick={() => pick(t.id)}>
          {t.label}
        </button>
      ))}
    </div>
  );
}

export function LeftPanel({ design }: { design: Design | undefined }) {
  const tab = useDesign((s) => s.leftTab);
  return (
    <Panel side="left">
      <Tabs tabs={LEFT_TABS} value={tab} pick={(leftTab) => useDesign.setState({ leftTab })} />
      {tab === "layers" && design && <LayersTab design={design} />}
      {tab === "assets" && <AssetsTab design={design} />}
      {tab === "brand" && <BrandTab />}
      <BrandFontFaces />
    </Panel>
  );
}

// The design tab's export section runs the same export as the dialog.
function ExportSection({ projectId, design }: { projectId: string; design: Design }) {
  const [scale, setScale] = useState<number>(DEFAULT_SCALE);
  const [format, setFormat] = useState<string>(DEFAULT_FORMAT);
  const ex = useExport(projectId, design.id);
  useEffect(() => {
    if (ex.phase === "failed") setNotice(design.id, ex.error);
  }, [ex.phase, ex.error, design.id]);
  return (
    <section className="panel-section">
      <h3>Export</h3>
      <Choice label="Scale" value={scale} options={SCALE_OPTIONS} onChange={setScale} />
      <Choice label="Format" value={format} options={FORMATS} onChange={setFormat} />
      <p className="output-line">{outputLine(design, scale, format)}</p>
      <button type="button" className="button" disabled={ex.phase === "busy"} onClick={() => ex.run(scale, format)}>
        {ex.phase === "busy" ? "Exporting…" : `Export ${design.name}`}
      </button>
      {ex.phase === "done" && (
        <button type="button" className="link" onClick={ex.reveal}>
          Show in folder
        </button>
      )}
    </section>
  );
}

export function RightPanel({ design }: { design: Design | undefined }) {
  const tab = useDesign((s) => s.rightTab);
  const projectId = useDesign((s) => s.projectId);
  return (
    <Panel side="right">
      <Tabs tabs={RIGHT_TABS} value={tab} pick={(rightTab) => useDesign.setState({ rightTab })} />
      {tab === "design" && design && <DesignTab design={design} exportSection={<ExportSection projectId={projectId} design={design} />} />}
      {tab === "agent" && <Conversation />}
    </Panel>
  );
}
