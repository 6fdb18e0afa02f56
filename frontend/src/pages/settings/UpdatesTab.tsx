// Settings, Updates: the version, the channel and what the background
// check last found. Checking asks for that last answer again; the check
// itself belongs to the background loop.
import { useEffect, useState } from "react";

import { api } from "../../bridge/bridge";
import type { VersionInfo } from "../../bridge/types";
import { toast, toastError } from "../../shell/toast";
import { Row } from "./Row";

export function UpdatesTab() {
  const [v, setV] = useState<VersionInfo | null>(null);
  useEffect(() => {
    api.Version().then(setV, toastError);
  }, []);

  const check = async () => {
    try {
      const next = await api.Version();
      setV(next);
      toast(next.update ? `Version ${next.update} is ready` : "Lumarel is up to date");
    } catch (e) {
      toastError(e);
    }
  };

  return (
    <section className="settings-card" aria-label="Updates">
      <div className="card-head">
        <div>
          <h3>Updates</h3>
          <p>Lumarel updates itself in the background.</p>
        </div>
        <button type="button" className="button" onClick={check}>
          Check for updates
        </button>
      </div>
      <Row label="Version">{v?.version || "-"}</Row>
      <Row label="Channel">{v ? (v.channel === "beta" ? "Beta" : "Stable") : "-"}</Row>
      <Row label="Available">{v ? v.update || "You have the latest version" : "-"}</Row>
    </section>
  );
}
