// Settings, Connection: the agent's state, how it is signed in, its model
// and thinking level, and which AI it runs on.
import { DropdownMenu as M } from "radix-ui";
import { useState } from "react";

import { SignInOptions, type SignedIn } from "../../agent/SignInOptions";
import { agentAccount, connected, providerOf, setUp } from "../../agent/status";
import { StateBadge } from "../../agent/ui";
import { useAgentStatus } from "../../agent/useAgentStatus";
import { api } from "../../bridge/bridge";
import type { AgentStatus, Model } from "../../bridge/types";
import { toast, toastError } from "../../shell/toast";
import { Spinner } from "../../ui/Spinner";
import { Row } from "./Row";

function ChoiceMenu(props: {
  label: string;
  choices: Model[];
  current?: string;
  placeholder: string;
  onPick: (id: string) => void;
}) {
  const chosen = props.choices.find((c) => c.id === props.current);
  return (
    <M.Root>
      <M.Trigger className="button menu-button" aria-label={props.label}>
        {chosen?.name || props.current || props.placeholder}
        <span className="chevron" aria-hidden="true" />
      </M.Trigger>
      <M.Portal>
        <M.Content className="menu" align="end" sideOffset={4}>
          {props.choices.map((c) => (
            <M.CheckboxItem
              key={c.id}
              className="menu-item"
              checked={c.id === props.current}
              onSelect={() => c.id !== props.current && props.onPick(c.id)}
            >
              <M.ItemIndicator className="menu-check">✓</M.ItemIndicator>
              {c.name || c.id}
            </M.CheckboxItem>
          ))}
        </M.Content>
      </M.Portal>
    </M.Root>
  );
}

export function ConnectionTab() {
  const { status, setStatus, refresh, checking } = useAgentStatus();
  const [changing, setChanging] = useState(false);
  const [switching, setSwitching] = useState<string | null>(null);
  const p = providerOf(status);

  // A choice shows at once; a refused one puts the old status back.
  const choose = async (field: "model" | "thought", id: string) => {
    if (!status) return;
    const old = status;
    setStatus({ ...status, [field]: id });
    try {
      await (field === "model" ? api.SetModel(id) : api.SetThought(id));
    } catch (e) {
      setStatus(old);
      toastError(e);
    }
  };

  const use = async (id: string, name: string) => {
    setSwitching(id);
    try {
      setStatus(await api.UseProvider(id));
      toast(`Tamsel now runs on ${name}`);
    } catch (e) {
      toastError(e);
    }
    setSwitching(null);
  };

  const signedIn = (how: SignedIn, s: AgentStatus) => {
    setChanging(false);
    const name = providerOf(s)?.name;
    toast(how === "key" ? "Tamsel now uses your API key" : name ? `Signed in to ${name}` : "Signed in to your account");
  };

  return (
    <>
      <section className="settings-card" aria-label="Tamsel">
        <div className="card-head">
          <div>
            <h3>Tamsel</h3>
            <p>{p ? `Lumarel's designer, running on ${p.name} on this computer.` : "Lumarel's designer, on this computer."}</p>
          </div>
          <button type="button" className="button" disabled={checking} onClick={refresh}>
            Reconnect
          </button>
        </div>
        <Row label="Status">{status ? <StateBadge state={status.state} /> : <Spinner label="Checking" />}</Row>
        <Row label="Signed in with">
          <span>{agentAccount(status)}</span>
          {connected(status) && (
            <button type="button" className="button small" onClick={() => setChanging((c) => !c)}>
              {changing ? "Keep it" : "Change"}
            </button>
          )}
        </Row>
        <Row label="Model">
          {status?.models?.length ? (
            <ChoiceMenu
              label="Model"
              choices={status.models}
              current={status.model}
              placeholder="Choose a model"
              onPick={(id) => choose("model", id)}
            />
          ) : (
            <span>{p ? `${p.name}'s default` : "The default"}</span>
          )}
        </Row>
        {!!status?.thoughts?.length && (
          <Row label="Thinking">
            <ChoiceMenu
              label="Thinking"
              choices={status.thoughts}
              current={status.thought}
              placeholder="Choose a level"
              onPick={(id) => choose("thought", id)}
            />
          </Row>
        )}
        <Row label="Version">{status?.version || "-"}</Row>
        {status?.detail && <p className="detail">{status.detail}</p>}
      </section>
      {status && ((setUp(status) && !connected(status)) || changing) && (
        <SignInOptions status={status} onStatus={setStatus} onSignedIn={signedIn} />
      )}
      {!!status?.providers?.length && (
        <section className="settings-card" aria-label="The AI behind Tamsel">
          <h3>The AI behind Tamsel</h3>
          <p>Use the one you already pay for. Switching keeps your projects.</p>
          <ul className="providers">
            {status.providers.map((x) => (
              <li key={x.id}>
                <button
                  type="button"
                  className={x.id === status.agent ? "provider on" : "provider"}
                  aria-pressed={x.id === status.agent}
                  disabled={switching !== null}
                  onClick={() => x.id !== status.agent && use(x.id, x.name)}
                >
                  <span className="provider-name">
                    {x.name} by {x.vendor}
                  </span>
                  <span className="provider-about">{switching === x.id ? "Switching" : x.about}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </>
  );
}
