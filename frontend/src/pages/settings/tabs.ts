// The settings page's tabs, named in the address as "?tab=<tab>".
export const TABS = [
  ["account", "Account"],
  ["connection", "Connection"],
  ["brands", "Brands"],
  ["updates", "Updates"],
  ["advanced", "Advanced"],
] as const;

export type Tab = (typeof TABS)[number][0];

// tabOf reads the tab from an address's query; anything else is "account".
export function tabOf(search: string): Tab {
  const t = new URLSearchParams(search).get("tab");
  return TABS.some(([id]) => id === t) ? (t as Tab) : "account";
}
