// The vector module on a page that sets itself up (no tab prepared ahead):
// it is loaded before the first drawing only for a code layer that names a
// kit text helper; a layer that reaches one another way still has its text
// drawn, and a design without them never fetches the fonts' TrueType
// copies. Read back from chromium's own pixels with ImageMagick.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dev, openLive } from "./harness";

// A black "HI" as path data where the helper answers, and a black square
// in every case, on white.
const layer = (head: string, helper: string) => `${head}
export default function Word() {
  const d = ${helper};
  return (
    <svg width={600} height={300} style={{ background: "#ffffff" }}>
      {d ? <path d={d} fill="#000000" /> : null}
      <rect x={500} y={200} width={80} height={80} fill="#000000" />
    </svg>
  );
}
`;

const cases = [
  {
    name: "a layer that names the helper",
    code: layer(`import { textToPath } from "@lumarel/kit";`, `textToPath("HI", "Switzer 700", 200, 20, 220)`),
    text: true,
    copies: true,
  },
  {
    name: "a layer that reaches the helper another way",
    code: layer(`import * as K from "@lumarel/kit";`, `(K as any)[["text", "To", "Path"].join("")]("HI", "Switzer 700", 200, 20, 220)`),
    text: true,
    copies: true,
  },
  { name: "a layer without the helpers", code: layer("", `""`), text: false, copies: false },
];

// Dark pixels of a PNG inside a box, counted by ImageMagick.
function dark(png: string, box: string): number {
  const out = execFileSync("convert", [png, "-crop", box, "-colorspace", "gray", "-threshold", "50%", "-negate", "-format", "%[fx:mean*w*h]", "info:"], {
    encoding: "utf8",
  });
  return Math.round(Number(out));
}

describe.skipIf(!existsSync(dev) && !process.env.CI)("the vector module on a page that sets itself up", () => {
  let dir = "";
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "lumarel-vector-"));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it.each(cases)("$name", async ({ name, code, text, copies }) => {
    const design = join(dir, `designs/d_${cases.findIndex((c) => c.name === name) + 1}-word`);
    mkdirSync(join(design, "layers"), { recursive: true });
    writeFileSync(join(design, "layers/Word.tsx"), code);
    writeFileSync(
      join(design, "scene.json"),
      JSON.stringify({ canvas: { w: 600, h: 300 }, layers: [{ id: "word", type: "code:layers/Word.tsx", frame: { x: 0, y: 0, w: 600, h: 300 } }] }),
    );
    const session = await openLive(design);
    try {
      const page = await session.browser.newPage({ viewport: { width: 600, height: 300 } });
      await page.goto(session.live);
      await page.waitForFunction(() => (window as any).__lumarelReady || (window as any).__lumarelError, null, { polling: 25, timeout: 60000 });
      expect(await page.evaluate(() => (window as any).__lumarelError ?? null)).toBeNull();
      const fetched = await page.evaluate(() => performance.getEntriesByType("resource").filter((r) => r.name.includes("ttf=1")).length);
      expect(fetched > 0).toBe(copies);
      const png = join(dir, `${name.replace(/\W+/g, "-")}.png`);
      writeFileSync(png, await page.screenshot());
      // The square always; the word only where the helper answered.
      expect(dark(png, "80x80+500+200")).toBeGreaterThan(6000);
      const word = dark(png, "480x240+0+0");
      if (text) expect(word).toBeGreaterThan(3000);
      else expect(word).toBe(0);
      await page.close();
    } finally {
      await session.close();
    }
  }, 120000);
});
