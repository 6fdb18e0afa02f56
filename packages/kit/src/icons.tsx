// Icons from the two sets the icons card lists ("ph:" and "solar:"), and
// a contact row built from them.
import { type CSSProperties } from "react";

import { ICONS } from "./icons-data";
import { text } from "./theme";
import { arr, col, num, str, themeProp, type Props } from "./util";

// iconNames lists the icons ("ph:house", ...) of one set, or of both.
export function iconNames(set?: string): string[] {
  const sets = set ? [set.replace(/:$/, "")] : Object.keys(ICONS);
  const out: string[] = [];
  for (const s of sets) {
    const e = ICONS[s];
    if (!e) continue;
    const first = Object.values(e.styles)[0] ?? {};
    for (const n of Object.keys(first)) out.push(`${s}:${n}`);
  }
  return out;
}

// iconStyles gives a set's styles, the default first.
export function iconStyles(set: string): string[] {
  return Object.keys(ICONS[set]?.styles ?? {});
}

export function iconBody(name: string, style?: string): { body: string; size: number } {
  const i = name.indexOf(":");
  const set = i > 0 ? name.slice(0, i) : "";
  const icon = i > 0 ? name.slice(i + 1) : name;
  const e = ICONS[set];
  if (!e) throw new Error(`unknown icon set in "${name}": use "ph:" or "solar:"`);
  const styles = Object.keys(e.styles);
  const st = style || styles[0];
  const table = e.styles[st];
  if (!table) throw new Error(`icon style "${st}" is not one of ${set}: ${styles.join(", ")}`);
  const body = table[icon];
  if (body === undefined) throw new Error(`unknown icon "${name}"`);
  return { body, size: e.size };
}

export function Icon(p: Props & { css?: CSSProperties }) {
  const t = themeProp(p);
  const { body, size: box } = iconBody(str(p.name), str(p.style));
  const size = num(p.size, 48);
  return (
    <svg
      data-icon={str(p.name)}
      x={p.x}
      y={p.y}
      width={size}
      height={size}
      viewBox={`0 0 ${box} ${box}`}
      style={{ display: "block", flex: "none", color: col(p.color, t, t.fg), ...(p.css ?? {}) }}
      // The bodies come from the icon packages at build time, never from a design.
      dangerouslySetInnerHTML={{ __html: body }}
    />
  );
}

const KINDS: Record<string, { ph: string; solar: string }> = {
  phone: { ph: "phone", solar: "phone" },
  email: { ph: "envelope", solar: "letter" },
  web: { ph: "globe", solar: "global" },
  address: { ph: "map-pin", solar: "map-point" },
  hours: { ph: "clock", solar: "clock-circle" },
  date: { ph: "calendar", solar: "calendar" },
  link: { ph: "link", solar: "link" },
  shop: { ph: "storefront", solar: "shop" },
  instagram: { ph: "instagram-logo", solar: "link" },
  facebook: { ph: "facebook-logo", solar: "link" },
  tiktok: { ph: "tiktok-logo", solar: "link" },
  linkedin: { ph: "linkedin-logo", solar: "link" },
  x: { ph: "x-logo", solar: "link" },
  youtube: { ph: "youtube-logo", solar: "link" },
  whatsapp: { ph: "whatsapp-logo", solar: "phone" },
  telegram: { ph: "telegram-logo", solar: "link" },
};

export interface ContactItem {
  kind?: string;
  icon?: string;
  text: string;
}

// Contacts: a row or column of contact lines, each with an icon of one
// set and style. Items are {kind, text} (kinds: phone, email, web,
// address, hours, date, link, shop and the social networks) or {icon,
// text}; the kinds may also be given as props ({phone: "...", web: "..."}).
export function Contacts(p: Props) {
  const t = themeProp(p);
  const set = str(p.set, "ph") === "solar" ? "solar" : "ph";
  const items: ContactItem[] = arr<any>(p.items).filter((x) => x && typeof x === "object" && str(x.text));
  for (const k of Object.keys(KINDS)) if (typeof p[k] === "string" && p[k]) items.push({ kind: k, text: p[k] });
  const size = num(p.size, 32);
  const color = col(p.color, t, t.fg);
  const iconColor = col(p.iconColor, t, color);
  const row = str(p.dir, "column") === "row";
  return (
    <div data-kit="Contacts" style={{ display: "flex", flexDirection: row ? "row" : "column", flexWrap: row ? "wrap" : undefined, gap: num(p.gap, size * 0.6), fontFamily: text(t), fontSize: size, color, lineHeight: 1.2 }}>
      {items.map((it, i) => {
        const icon = it.icon || `${set}:${KINDS[str(it.kind)]?.[set] ?? "link"}`;
        return (
          <div key={i} style={{ display: "flex", alignItems: "center", gap: size * 0.4 }}>
            <Icon name={icon} size={size * 1.15} color={iconColor} style={str(p.style)} theme={t} />
            <span>{it.text}</span>
          </div>
        );
      })}
    </div>
  );
}
