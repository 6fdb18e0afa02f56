// The design cards tell the agent which kit types, defaults and icons
// exist; the kit must draw exactly those.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { iconSource } from "../scripts/icons.mjs";
import { cardsDir, parseIconsCard, parseKitCard, readCard } from "../scripts/cards.mjs";
import { iconNames, kitDocs, REGISTRY } from "../src/index";
import { iconBody, iconStyles } from "../src/icons";

const kitCard = readCard("kit.md");
const iconsCard = readCard("icons.md");

describe("kit card", () => {
  const lines = parseKitCard(kitCard);

  it("names every registry type and nothing else", () => {
    expect(lines.map((l: any) => l.name).sort()).toEqual(Object.keys(REGISTRY).sort());
    expect(lines).toHaveLength(52);
  });

  it("gives each type the registry's group, purpose and defaults", () => {
    for (const l of lines) {
      const e = REGISTRY[l.name];
      expect({ name: l.name, group: e.group, doc: e.doc, defaults: e.defaults }).toEqual({ name: l.name, group: l.group, doc: l.doc, defaults: l.defaults });
    }
  });

  it("is what kitDocs writes, opening and groups", async () => {
    // When this fails, run: npm run card --workspace @lumarel/kit
    await expect(kitDocs()).toMatchFileSnapshot(join(cardsDir, "kit.md"));
  });

  it("marks the SVG-drawn types", () => {
    const svg = Object.entries(REGISTRY).filter(([, e]) => e.svg).map(([n]) => n).sort();
    expect(svg).toEqual(["Bars", "Coin", "CoinStack", "Extrude", "IsoBox", "Phone", "Receipt", "Ring", "Spark"]);
  });
});

describe("icons card", () => {
  const sets = parseIconsCard(iconsCard);

  it("lists the two sets with their styles, default first", () => {
    expect(Object.keys(sets).sort()).toEqual(["ph", "solar"]);
    expect(sets.ph.styles).toEqual(["regular", "bold", "fill", "duotone"]);
    expect(sets.solar.styles).toEqual(["linear", "bold", "bold-duotone"]);
    for (const s of Object.keys(sets)) expect(iconStyles(s)).toEqual(sets[s].styles);
  });

  it("names exactly the icons the kit carries", () => {
    for (const s of Object.keys(sets)) {
      expect(sets[s].names.length).toBeGreaterThan(50);
      expect(iconNames(s)).toEqual(sets[s].names.map((n: string) => `${s}:${n}`));
    }
    expect(iconNames()).toHaveLength(sets.ph.names.length + sets.solar.names.length);
  });

  it("keeps social logos in the first set only", () => {
    expect(sets.ph.names).toContain("instagram-logo");
    expect(sets.solar.names.filter((n: string) => n.endsWith("-logo"))).toEqual([]);
  });

  it("draws every listed icon in every style", () => {
    for (const s of Object.keys(sets)) {
      for (const style of sets[s].styles) {
        for (const n of sets[s].names) expect(iconBody(`${s}:${n}`, style).body).toMatch(/<(path|g|circle|rect)/);
      }
    }
  });

  it.each([
    ["ph:unicorn", "", /unknown icon "ph:unicorn"/],
    ["fa:house", "", /unknown icon set/],
    ["ph:house", "linear", /icon style "linear" is not one of ph/],
  ])("refuses %s %s", (name, style, err) => {
    expect(() => iconBody(name, style)).toThrow(err);
  });

  it("subset file matches the card and the icon packages", () => {
    const file = readFileSync(join(__dirname, "../src/icons-data.ts"), "utf8");
    // When this fails, run: npm run icons --workspace @lumarel/kit
    expect(file === iconSource()).toBe(true);
  });
});
