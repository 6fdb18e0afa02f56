// "/connect": setting the agent up, signing it in and seeing it start.
import { useEffect, useState } from "react";

import { SignInOptions } from "../../agent/SignInOptions";
import { connected, ready, setUp } from "../../agent/status";
import { useAgentStatus } from "../../agent/useAgentStatus";
import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { go } from "../../routes";
import { Page } from "../../shell/Page";
import { Logo } from "../../ui/Logo";
import { Shape } from "../../ui/Shape";
import { Spinner } from "../../ui/Spinner";
import { checks, type Check } from "./checklist";

export const SWITCH_FAILED = "Couldn't switch. Try again.";

export const COPY_FAILED = "Couldn't copy. Select the command and copy it.";

function CheckMark({ state }: { state: Check["state"] }) {
  if (state === "busy") return <Spinner />;
  return <span className={`check-mark ${state}`} aria-hidden="true" />;
}

// The shell command that sets Tamsel up by hand: folded away, since most
// people never need a terminal, with a copy button once shown.
function SetupCommand({ command }: { command: string }) {
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState<"" | "done" | "failed">("");
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(command);
      setCopied("done");
    } catch {
      setCopied("failed");
    }
  };
  return (
    <div className="setup-command">
      <button type="button" className="link" aria-expanded={shown} onClick={() => setShown((v) => !v)}>
        {shown ? "Hide the command" : "Show the command"}
      </button>
      {shown && (
        <>
          <div className="command-box">
            <pre className="command">{command}</pre>
            <button type="button" className="button small" onClick={copy}>
              {copied === "done" ? "Copied" : "Copy"}
            </button>
          </div>
          {copied === "failed" && <p className="check-detail danger">{COPY_FAILED}</p>}
        </>
      )}
    </div>
  );
}

export function Connect() {
  const { status, setStatus, refresh, checking } = useAgentStatus();
  const [help, setHelp] = useState("");
  const [changing, setChanging] = useState(false);
  const [switching, setSwitching] = useState<string | null>(null);
  const [switchError, setSwitchError] = useState("");

  const state = status?.state;
  useEffect(() => {
    if (state !== "install_required") return;
    let alive = true;
    api.AgentInstallHelp().then(
      (h) => alive && setHelp(h ?? ""),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [state]);

  const use = async (id: string) => {
    setSwitching(id);
    setSwitchError("");
    try {
      setStatus(await api.UseProvider(id));
    } catch (e) {
      setSwitchError(errorText(e, SWITCH_FAILED));
    }
    setSwitching(null);
  };

  const list = status ? checks(status, state === "install_required" ? help : "") : [];
  const done = list.filter((c) => c.state === "done").length;
  const providers = status?.providers ?? [];

  return (
    <Page className="connect" bar={{ left: <Logo /> }}>
      <div className="connect-body">
        <header className="connect-head">
          <div>
            <p className="eyebrow">Last step</p>
            <h1>Connect Tamsel</h1>
            <p className="lead">Tamsel is the designer in Lumarel. Pick the AI it runs on, then three checks and you are in.</p>
          </div>
          <Shape kind="cursor" className="connect-shape" />
        </header>

        {providers.length >= 2 && (
          <section className="settings-card" aria-label="The AI behind Tamsel">
            <h3>The AI behind Tamsel</h3>
            <p className={switchError ? "danger" : undefined}>
              {switchError || "Use the one you already pay for. You can switch any time."}
            </p>
            <div className="providers" role="radiogroup" aria-label="The AI behind Tamsel">
              {providers.map((x) => {
                const on = x.id === status?.agent;
                return (
                  <button
                    key={x.id}
                    type="button"
                    role="radio"
                    aria-checked={on}
                    className={on ? "provider on" : "provider"}
                    disabled={switching !== null}
                    onClick={() => !on && use(x.id)}
                  >
                    <span className="provider-name">{x.name}</span>
                    <span className="provider-vendor">by {x.vendor}</span>
                    <span className="provider-about">{x.about}</span>
                    {on && <span className="badge tone-ok">In use</span>}
                    {switching === x.id && <Spinner />}
                  </button>
                );
              })}
            </div>
          </section>
        )}

        <section className="settings-card checklist" aria-label="Checklist">
          <div className="card-head">
            <div>
              <h3>Checklist</h3>
              <p>It updates by itself as each check passes.</p>
            </div>
            <span className="count">{done} of 3 done</span>
            <button type="button" className="button" disabled={checking} onClick={refresh}>
              Check again
            </button>
          </div>
          {!status && <Spinner label="Checking" />}
          <ol className="checks">
            {list.map((c) => (
              <li key={c.id} className={`check ${c.state}`} data-check={c.id} data-state={c.state}>
                <CheckMark state={c.state} />
                <div className="check-text">
                  <div className="check-title">{c.title}</div>
                  {c.text && <div className="check-detail">{c.text}</div>}
                  {c.cause && <div className="check-detail check-cause">Details: {c.cause}</div>}
                  {c.id === "setup" && c.state === "failed" && help && <SetupCommand command={help} />}
                </div>
                {c.retry && (
                  <button type="button" className="button small" disabled={checking} onClick={refresh}>
                    {c.retry}
                  </button>
                )}
                {c.id === "connected" && c.state === "done" && (
                  <button type="button" className="button small" onClick={() => setChanging((v) => !v)}>
                    {changing ? "Keep it" : "Change"}
                  </button>
                )}
              </li>
            ))}
          </ol>
        </section>

        {status && ((setUp(status) && !connected(status)) || changing) && (
          <SignInOptions status={status} onStatus={setStatus} onSignedIn={() => setChanging(false)} />
        )}

        <footer className="connect-foot">
          <p>Switch any time in Settings. Lumarel never sees your password.</p>
          <button type="button" className="button primary" disabled={!ready(status)} onClick={() => go("/home")}>
            Continue
          </button>
        </footer>
      </div>
    </Page>
  );
}
