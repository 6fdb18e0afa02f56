// The person's account as the pages know it.
import { useEffect, useState } from "react";

import { api } from "../bridge/bridge";
import type { Account } from "../bridge/types";

export interface Known {
  signedIn: boolean;
  account?: Account; // absent when signed out, or when the service was out of reach
}

// readAuth asks who is signed in. Auth fails only when tokens are stored
// but the account service could not answer (offline, say): the person is
// still signed in then, with an account we cannot name.
export async function readAuth(): Promise<Known> {
  try {
    const a = await api.Auth();
    return a.signedIn ? { signedIn: true, account: a.account } : { signedIn: false };
  } catch {
    return { signedIn: true };
  }
}

export function useAuth(): Known | null {
  const [known, setKnown] = useState<Known | null>(null);
  useEffect(() => {
    let alive = true;
    readAuth().then((k) => alive && setKnown(k));
    return () => {
      alive = false;
    };
  }, []);
  return known;
}

// initials: the first letters of up to two words of the name, in capitals.
export function initials(name: string | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  const letters = words
    .slice(0, 2)
    .map((w) => Array.from(w)[0]?.toLocaleUpperCase() ?? "")
    .join("");
  return letters || "?";
}
