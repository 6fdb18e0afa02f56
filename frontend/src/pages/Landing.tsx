// "/": the sign-in landing. A signed-in person goes straight on, to the
// projects when the agent is ready (drawn in place when the route gives a
// place) and to its set-up otherwise.
import { useEffect, useState, type ComponentType } from "react";

import { readAuth } from "../account/auth";
import { ready } from "../agent/status";
import { api } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { becomes, go } from "../routes";
import { readListsAhead } from "./home/lists";
import { Shape } from "../ui/Shape";
import { Spinner } from "../ui/Spinner";
import { WordMark } from "../ui/Mark";

export const SIGN_IN_FAILED = "Couldn't sign in. Try again.";

// Draws the projects page in place of the landing.
export type ShowHome = (home: ComponentType) => void;

// The projects page's script, loaded once and only where it can be drawn.
let homeScript: Promise<ComponentType | null> | null = null;
const homePage = () => (homeScript ??= import("./home/Home").then((m) => m.Home, () => null));

// onward sends a signed-in person on; with a place to draw the projects
// page, it is drawn there, and its lists are read while the agent is asked.
async function onward(showHome?: ShowHome): Promise<void> {
  const home = showHome ? homePage() : null;
  const lists = showHome ? readListsAhead() : null;
  const s = await api.AgentStatus().catch(() => null);
  if (!ready(s)) return go("/connect", { replace: true });
  const [Home] = await Promise.all([home, lists]);
  if (!showHome || !Home) return go("/home", { replace: true });
  becomes("/home");
  showHome(Home);
}

export function Landing({ onHome }: { onHome?: ShowHome } = {}) {
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    // The projects page's script loads while the account and the agent
    // are asked.
    if (onHome) void homePage();
    readAuth().then((k) => (k.signedIn ? onward(onHome) : setShown(true)));
  }, [onHome]);

  const signIn = async () => {
    setBusy(true);
    setError("");
    try {
      const a = await api.SignIn();
      if (a.signedIn) return await onward(onHome);
      setError("Sign in was cancelled.");
    } catch (e) {
      setError(errorText(e, SIGN_IN_FAILED));
    }
    setBusy(false);
  };

  if (!shown) return null;
  return (
    <div className="landing-box fade-in">
      <div className="landing-text">
        <WordMark />
        <span className="pill">Desktop beta</span>
        <h1>Say what you need. Tamsel designs it.</h1>
        <p className="lead">Posters, carousels and decks in your brand, made on your computer and ready to post.</p>
        <button type="button" className="button primary large" disabled={busy} aria-busy={busy} onClick={signIn}>
          {busy && <Spinner />}
          {busy ? "Waiting for the browser" : "Sign in"}
        </button>
        <p className={error ? "note danger" : "note"}>{error || "Opens your browser, then brings you straight back."}</p>
        <p className="foot">Your designs stay on this computer.</p>
      </div>
      <Shape kind="pen" className="landing-shape" />
    </div>
  );
}
