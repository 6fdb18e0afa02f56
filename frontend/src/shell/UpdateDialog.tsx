// The update dialog on every page, driven by the update state: what the
// background check found, and the download's progress. The dialog's code
// loads only when there is an update to show.
import { lazy, Suspense, useEffect, useRef, useState } from "react";

import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { useEvent } from "../bridge/events";
import { openExternal } from "../bridge/external";
import type { UpdateState } from "../bridge/types";
import { WEBSITE } from "../settings";
import {
  canInstall,
  description,
  DOWNLOAD_LABEL,
  failedNote,
  footnote,
  isOpen,
  laterVersion,
  primaryLabel,
  putOff,
  title,
  UPDATE_FAILED,
  type Progress,
} from "./update";

const Dialog = lazy(() => import("../ui/Dialog").then((m) => ({ default: m.Dialog })));

export function UpdateDialog() {
  const [state, setState] = useState<UpdateState | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState("");
  const [later, setLater] = useState(laterVersion);
  const heard = useRef(false);

  useEffect(() => {
    api.UpdateState().then(
      (s) => {
        // A state that arrived as an event meanwhile is newer.
        if (!heard.current) setState(s);
      },
      () => {},
    );
  }, []);
  useEvent("update:state", (s) => {
    heard.current = true;
    setState(s);
  });
  useEvent("update:progress", (p) => setProgress({ done: p.done, total: p.total }));

  if (!state?.available) return null;
  const downloading = progress !== null;
  const installable = canInstall(state);
  const dismissable = (!state.required || !installable) && !downloading;
  const note = failedNote(state);

  const dismiss = () => {
    const version = state.version ?? "";
    putOff(version);
    setLater(version);
  };

  const install = async () => {
    setError("");
    setProgress({ done: 0, total: state.size ?? 0 });
    try {
      await api.InstallUpdate();
      // A silent install ends with Lumarel quitting.
      if (!state.silent) setProgress(null);
    } catch (e) {
      setProgress(null);
      setError(errorText(e, UPDATE_FAILED));
    }
  };

  return (
    <Suspense fallback={null}>
      <Dialog
        open={isOpen(state, later)}
        onClose={dismiss}
        dismissable={dismissable}
        className="update-dialog"
        title={title(state)}
        description={description(state)}
      >
        {note && (
          <p className="update-failed">
            {note.text}
            <button type="button" className="link" onClick={() => openExternal(WEBSITE)}>
              {note.link}
            </button>
            .
          </p>
        )}
        {state.notes && (
          <section className="update-notes">
            <h3>What's new</h3>
            <p>{state.notes}</p>
          </section>
        )}
        <p className={error ? "update-foot danger" : "update-foot"}>{error || footnote(state)}</p>
        <div className="dialog-buttons">
          {dismissable && (
            <button type="button" className="button" onClick={dismiss}>
              Later
            </button>
          )}
          {installable ? (
            <button type="button" className="button primary" disabled={downloading} onClick={install}>
              {primaryLabel(progress)}
            </button>
          ) : (
            <button type="button" className="button primary" onClick={() => openExternal(WEBSITE)}>
              {DOWNLOAD_LABEL}
            </button>
          )}
        </div>
      </Dialog>
    </Suspense>
  );
}
