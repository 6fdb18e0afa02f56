// The title bar's "Insert" menu: the catalogue items with a key, Headline
// and Logo, photos from the assets, and the palette for the rest.
import { DropdownMenu } from "radix-ui";

import { useDesign } from "../store";
import { CATALOG } from "../doc/catalog";
import { insertItem } from "./commands";
import { useEdit } from "./store";

export const MENU_ITEMS = CATALOG.filter((i) => i.key || i.id === "headline" || i.id === "logo");

export function InsertMenu() {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="bar-button">
          Insert
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={6}>
          {MENU_ITEMS.map((i) => (
            <DropdownMenu.Item key={i.id} className="menu-item" onSelect={() => void insertItem(i.id)}>
              <span className="menu-label">{i.label}</span>
              {i.key && <span className="menu-hint">{i.key}</span>}
            </DropdownMenu.Item>
          ))}
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Item className="menu-item" onSelect={() => useDesign.setState((s) => ({ panels: { ...s.panels, left: true }, leftTab: "assets" }))}>
            <span className="menu-label">Photo from Assets</span>
          </DropdownMenu.Item>
          <DropdownMenu.Item className="menu-item" onSelect={() => useEdit.setState({ palette: true })}>
            <span className="menu-label">More…</span>
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
