// The one export hook behind the export dialog and the design tab's export
// section: runs `Export`, eases the shown progress towards what the
// "export:progress" events report, and keeps the written path or the
// failure's sentence.
import { useEffect, useRef, useState } from "react";

import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { useEvent } from "../bridge/events";
import { BANTER, BANTER_MS, percent, shuffled, START, step, TICK_MS } from "./exporting";

// How long "Done" shows at 100 before the saved path replaces it.
const DONE_HOLD_MS = 600;

export type ExportPhase = "idle" | "busy" | "done" | "failed";

export interface ExportRun {
  phase: ExportPhase;
  shown: number; // the shown percentage, 0 to 100
  path: string;
  error: string;
  banter: string;
  run(scale: number, format: string): void;
  reveal(): void;
  clear(): void;
}

export function useExport(projectId: string, designId: string): ExportRun {
  const [phase, setPhase] = useState<ExportPhase>("idle");
  const [shown, setShown] = useState(0);
  const [path, setPath] = useState("");
  const [error, setError] = useState("");
  const [line, setLine] = useState(0);
  const order = useRef<string[]>([...BANTER]);
  const target = useRef(0);
  const shownNow = useRef(0);
  const written = useRef<string | null>(null);
  const run = useRef(0); // the export under way; earlier ones are ignored

  useEvent("export:progress", (p) => {
    if (phase === "busy" && typeof p?.pct === "number" && Number.isFinite(p.pct)) target.current = Math.max(target.current, p.pct);
  });

  useEffect(() => {
    if (phase !== "busy") return;
    let held = 0;
    const ticks = setInterval(() => {
      if (shownNow.current >= 100) {
        // "Done" stays a moment before the result takes its place.
        if (++held * TICK_MS < DONE_HOLD_MS) return;
        setPath(written.current ?? "");
        setPhase("done");
        return;
      }
      const next = step(shownNow.current, target.current);
      shownNow.current = written.current !== null && percent(next) >= 100 ? 100 : next;
      setShown(shownNow.current);
    }, TICK_MS);
    const lines = setInterval(() => setLine((i) => i + 1), BANTER_MS);
    return () => {
      clearInterval(ticks);
      clearInterval(lines);
    };
  }, [phase]);

  useEffect(() => () => void run.current++, []);

  return {
    phase,
    shown,
    path,
    error,
    banter: order.current[line % order.current.length],
    run(scale, format) {
      if (phase === "busy") return;
      const me = ++run.current;
      order.current = shuffled(BANTER);
      target.current = START;
      written.current = null;
      setLine(0);
      shownNow.current = 0;
      setShown(0);
      setPath("");
      setError("");
      setPhase("busy");
      api.Export(projectId, designId, scale, format).then(
        (p) => {
          if (me !== run.current) return;
          target.current = 100;
          written.current = p;
        },
        (e) => {
          if (me !== run.current) return;
          setError(errorText(e));
          setPhase("failed");
        },
      );
    },
    reveal() {
      if (path) api.RevealExport(projectId, path).catch(() => {});
    },
    clear() {
      if (phase === "busy") return;
      run.current++;
      setPhase("idle");
      setPath("");
      setError("");
    },
  };
}
