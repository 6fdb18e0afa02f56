// The account menu at the right of the title bar: who is signed in, the
// colour theme, and the way to the about and settings pages and out.
import { DropdownMenu as M } from "radix-ui";
import { useState } from "react";

import { api } from "../bridge/bridge";
import { toastError } from "../shell/toast";
import { go } from "../routes";
import { setTheme, storedTheme, type Theme } from "../theme/theme";
import type { Known } from "./auth";
import { Avatar } from "./Avatar";

const THEMES: readonly [Theme, string][] = [
  ["light", "Light"],
  ["dark", "Dark"],
  ["system", "System"],
];

export async function signOut(): Promise<void> {
  try {
    await api.SignOut();
    go("/");
  } catch (e) {
    toastError(e);
  }
}

export function AccountMenu({ known }: { known: Known | null }) {
  const [theme, setChosen] = useState<Theme>(storedTheme);
  const account = known?.account;
  return (
    <M.Root>
      <M.Trigger className="account-trigger" aria-label="Account">
        <Avatar account={account} />
      </M.Trigger>
      <M.Portal>
        <M.Content className="menu account-menu" align="end" sideOffset={6}>
          <div className="account-head">
            <Avatar account={account} size={36} />
            <div>
              <div className="account-name">{account?.name || "Signed in"}</div>
              {account?.email && <div className="account-email">{account.email}</div>}
            </div>
          </div>
          <M.Separator className="menu-separator" />
          <M.Label className="menu-label">Theme</M.Label>
          <M.RadioGroup
            value={theme}
            onValueChange={(v) => {
              setChosen(v as Theme);
              setTheme(v as Theme);
            }}
          >
            {THEMES.map(([value, label]) => (
              <M.RadioItem key={value} value={value} className="menu-item" onSelect={(e) => e.preventDefault()}>
                <M.ItemIndicator className="menu-check">✓</M.ItemIndicator>
                {label}
              </M.RadioItem>
            ))}
          </M.RadioGroup>
          <M.Separator className="menu-separator" />
          <M.Item className="menu-item" onSelect={() => go("/about")}>
            About
          </M.Item>
          <M.Item className="menu-item" onSelect={() => go("/settings")}>
            Settings
          </M.Item>
          <M.Item className="menu-item" onSelect={signOut}>
            Sign out
          </M.Item>
        </M.Content>
      </M.Portal>
    </M.Root>
  );
}
