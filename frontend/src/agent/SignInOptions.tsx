// The ways to sign the agent in, on the connect page and in settings: the
// provider's own sign-in in the browser (with the page to open and the
// code to paste when the provider asks), or an API key.
import { useState } from "react";

import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { useEvent } from "../bridge/events";
import { openExternal } from "../bridge/external";
import type { AgentStatus } from "../bridge/types";
import { Spinner } from "../ui/Spinner";
import { hideSecret, providerOf } from "./status";

export const SIGN_IN_FAILED = "Couldn't sign in. Try again.";
export const CODE_FAILED = "Couldn't send the code. Try again.";
export const KEY_FAILED = "Couldn't use that key. Try again.";

export type SignedIn = "account" | "key";

export interface SignInOptionsProps {
  status: AgentStatus;
  onStatus: (s: AgentStatus) => void;
  onSignedIn?: (how: SignedIn, s: AgentStatus) => void;
}

function AccountCard({ status, onStatus, onSignedIn }: SignInOptionsProps) {
  const p = providerOf(status);
  const wording = p?.signIn || "Sign in";
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [login, setLogin] = useState<{ url?: string; code?: boolean }>({});
  const [code, setCode] = useState("");
  const [codeError, setCodeError] = useState("");

  useEvent("agent:login", (e) => {
    if (e.done) {
      setLogin({});
      setCode("");
      setCodeError("");
    } else {
      setLogin((old) => ({ url: e.url || old.url, code: e.code || old.code }));
    }
  });

  const signIn = async () => {
    setBusy(true);
    setError("");
    try {
      const s = await api.AgentSignIn();
      onStatus(s);
      // A sign-in that did not finish leaves the agent asking for one.
      if (s.state === "auth_required") setError(s.detail || SIGN_IN_FAILED);
      else onSignedIn?.("account", s);
    } catch (e) {
      setError(errorText(e, SIGN_IN_FAILED));
    }
    setBusy(false);
    setLogin({});
  };

  const sendCode = async () => {
    const sent = code.trim();
    if (!sent) return;
    setCode("");
    setCodeError("");
    try {
      await api.AgentSignInCode(sent);
    } catch (e) {
      setCodeError(hideSecret(errorText(e, CODE_FAILED), sent));
    }
  };

  return (
    <section className="option-card" aria-label={wording}>
      <div className="option-head">
        <h3>{wording}</h3>
        <span className="badge tone-blue">{status.auth === "subscription" ? "In use" : "Recommended"}</span>
      </div>
      {p?.signInHint && <p className="hint">{p.signInHint}</p>}
      <p className={error ? "note danger" : "note"}>{error || (busy ? "Finish signing in in your browser." : p?.usage)}</p>
      {busy && login.url && (
        <p className="note">
          Browser didn't open?{" "}
          <button type="button" className="link" onClick={() => openExternal(login.url!)}>
            Open the sign-in page
          </button>
        </p>
      )}
      {busy && login.code && (
        <form
          className="code-form"
          onSubmit={(e) => {
            e.preventDefault();
            sendCode();
          }}
        >
          <label className="field">
            <span>Code from the browser</span>
            <input
              value={code}
              autoComplete="off"
              spellCheck={false}
              placeholder="Paste the code from the browser"
              onChange={(e) => setCode(e.target.value)}
            />
          </label>
          <button type="submit" className="button" disabled={!code.trim()}>
            Send
          </button>
          {codeError && <p className="note danger">{codeError}</p>}
        </form>
      )}
      <button type="button" className="button primary" disabled={busy} aria-busy={busy} onClick={signIn}>
        {busy && <Spinner />}
        {busy ? "Waiting for the browser" : wording}
      </button>
    </section>
  );
}

function KeyCard({ status, onStatus, onSignedIn }: SignInOptionsProps) {
  const p = providerOf(status);
  const title = p?.keyName ? `Use an ${p.keyName}` : "API key";
  const vendor = p?.vendor || "the provider";
  const [key, setKey] = useState("");
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const paste = async () => {
    try {
      setKey((await navigator.clipboard.readText()).trim());
    } catch {
      // Nothing to paste, or the clipboard is closed to the page.
    }
  };

  const save = async () => {
    const typed = key.trim();
    if (!typed) return;
    setBusy(true);
    setError("");
    try {
      const s = await api.SetApiKey(typed);
      setKey("");
      setShown(false);
      onStatus(s);
      onSignedIn?.("key", s);
    } catch (e) {
      setError(hideSecret(errorText(e, KEY_FAILED), typed));
    }
    setBusy(false);
  };

  return (
    <section className="option-card" aria-label={title}>
      <div className="option-head">
        <h3>{title}</h3>
        {status.auth === "api_key" && <span className="badge tone-ok">In use</span>}
      </div>
      <p className="hint">Usage is billed to your {vendor} account. The key stays in this computer's keychain.</p>
      <form
        className="key-form"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <label className="field">
          <span>API key</span>
          <input
            type={shown ? "text" : "password"}
            value={key}
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => setKey(e.target.value)}
          />
        </label>
        <div className="key-buttons">
          <button type="button" className="button small" onClick={paste}>
            Paste
          </button>
          <button type="button" className="button small" onClick={() => setShown((v) => !v)}>
            {shown ? "Hide key" : "Show key"}
          </button>
        </div>
        {error ? (
          <p className="note danger">{error}</p>
        ) : (
          p?.keyUrl && (
            <p className="note">
              <button type="button" className="link" onClick={() => openExternal(p.keyUrl)}>
                Get a key from {vendor}
              </button>
            </p>
          )
        )}
        <button type="submit" className="button primary" disabled={!key.trim() || busy} aria-busy={busy}>
          {busy && <Spinner />}
          Save key
        </button>
      </form>
    </section>
  );
}

export function SignInOptions(props: SignInOptionsProps) {
  return (
    <div className="sign-in-options">
      <AccountCard {...props} />
      <KeyCard {...props} />
    </div>
  );
}
