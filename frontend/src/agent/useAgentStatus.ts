// The agent's status on a page: asked for on start and whenever the page
// asks again, and followed through "agent:status".
import { useCallback, useEffect, useRef, useState } from "react";

import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { useEvent } from "../bridge/events";
import type { AgentStatus } from "../bridge/types";

export interface AgentStatusHandle {
  status: AgentStatus | null;
  setStatus: (s: AgentStatus) => void;
  refresh: () => Promise<void>;
  checking: boolean;
}

// A failed read keeps the last status as an "error" with the failure's text.
export function useAgentStatus(): AgentStatusHandle {
  const [status, setStatus] = useState<AgentStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    setChecking(true);
    try {
      const s = await api.AgentStatus();
      if (alive.current) setStatus(s);
    } catch (e) {
      if (alive.current) setStatus((old) => ({ ...(old ?? { agent: "" }), state: "error", detail: errorText(e) }));
    } finally {
      if (alive.current) setChecking(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    refresh();
    return () => {
      alive.current = false;
    };
  }, [refresh]);
  useEvent("agent:status", (s) => setStatus(s));
  return { status, setStatus, refresh, checking };
}
