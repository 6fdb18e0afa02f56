// Settings, Advanced. Each row's button stands on an operation of the
// shell; a row shows only where the shell declares that operation, so
// nothing is offered that would not happen. (Lumarel keeps no agent log,
// so there is no row to open one.)
import { api } from "../../bridge/bridge";
import { opNames } from "../../bridge/ops.gen";
import { toast, toastError } from "../../shell/toast";
import { Row } from "./Row";

export const DECLARED: readonly string[] = opNames;

export function AdvancedTab({ declared = DECLARED }: { declared?: readonly string[] }) {
  const clear = async () => {
    try {
      await api.ClearCache();
      toast("Cache cleared");
    } catch (e) {
      toastError(e);
    }
  };
  return (
    <section className="settings-card" aria-label="Advanced">
      <h3>Advanced</h3>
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
