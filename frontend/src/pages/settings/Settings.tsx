// "/settings?tab=<tab>": account, connection, brands, updates, advanced.
import { useState } from "react";

import { AccountMenu } from "../../account/AccountMenu";
import { useAuth } from "../../account/auth";
import { go } from "../../routes";
import { Page } from "../../shell/Page";
import { Logo } from "../../ui/Logo";
import { AccountTab } from "./AccountTab";
import { AdvancedTab } from "./AdvancedTab";
import { BrandsTab } from "./BrandsTab";
import { ConnectionTab } from "./ConnectionTab";
import { TABS, tabOf, type Tab } from "./tabs";
import { UpdatesTab } from "./UpdatesTab";

export function Settings() {
  const known = useAuth();
  const [tab, setTab] = useState<Tab>(() => tabOf(location.search));

  const choose = (t: Tab) => {
    setTab(t);
    history.replaceState(history.state, "", `?tab=${t}`);
  };

  return (
    <Page className="settings" bar={{ left: <Logo />, right: <AccountMenu known={known} /> }}>
      <div className="settings-body">
        <header className="page-head">
          <div>
            <h1>Settings</h1>
            <p>Your account, the Tamsel connection and how Lumarel runs on this computer.</p>
          </div>
          <button type="button" className="button" onClick={() => go("/home")}>
            Projects
          </button>
        </header>
        <div className="settings-grid">
          <nav className="tabs" aria-label="Settings sections">
            {TABS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                className={id === tab ? "tab on" : "tab"}
                aria-current={id === tab ? "page" : undefined}
                onClick={() => choose(id)}
              >
                {label}
              </button>
            ))}
          </nav>
          <div className="tab-body">
            {tab === "account" && <AccountTab known={known} />}
            {tab === "connection" && <ConnectionTab />}
            {tab === "brands" && <BrandsTab />}
            {tab === "updates" && <UpdatesTab />}
            {tab === "advanced" && <AdvancedTab />}
          </div>
        </div>
      </div>
    </Page>
  );
}
