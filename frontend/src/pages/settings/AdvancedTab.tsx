// Settings, Advanced. Each row's button stands on an operation of the
// shell; a row shows only where the shell declares that operation, so
// nothing is offered that would not happen.
import { api } from "../../bridge/bridge";
import { opNames } from "../../bridge/ops.gen";
import type { CacheCleared } from "../../bridge/types";
import { toast, toastError } from "../../shell/toast";
import { Row } from "./Row";

export const DECLARED: readonly string[] = opNames;

// clearedText: what clearing freed, in kilobytes or megabytes of 1,000.
export function clearedText(c: CacheCleared): string {
  if (c.thumbnails + c.previews === 0) return "The cache was already empty";
  const size =
    c.bytes >= 1_000_000 ? `${Math.round(c.bytes / 1_000_000)} MB` : `${Math.max(1, Math.round(c.bytes / 1000))} KB`;
  return `Cache cleared: ${size} freed`;
}

export function AdvancedTab({ declared = DECLARED }: { declared?: readonly string[] }) {
  const clear = async () => {
    try {
      toast(clearedText(await api.ClearCache()));
    } catch (e) {
      toastError(e);
    }
  };
  const openLog = async () => {
    try {
      await api.OpenLog();
    } catch (e) {
      toastError(e);
    }
  };
  return (
    <section className="settings-card" aria-label="Advanced">
      <h3>Advanced</h3>
      {declared.includes("OpenLog") && (
        <Row label="Log">
          <span className="row-hint">What Lumarel noted while it ran, for reporting a problem.</span>
          <button type="button" className="button small" onClick={openLog}>
            Open log
          </button>
        </Row>
      )}
      {declared.includes("ClearCache") && (
        <Row label="Cache">
          <span className="row-hint">Thumbnails and render previews. Projects stay.</span>
          <button type="button" className="button small" onClick={clear}>
            Clear cache
          </button>
        </Row>
      )}
    </section>
  );
}
