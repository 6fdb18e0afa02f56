// Draws the page's icons from public/icon.svg with chromium and writes them
// into public/: PNGs of 16, 32, 180 (touch), 192 and 512 pixels, a
// maskable 512 (the mark inside the safe circle on white) and favicon.ico
// holding the 48-pixel PNG. Run after changing the mark:
//   node scripts/icons.mjs
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const pub = join(here, "..", "public");
const svg = readFileSync(join(pub, "icon.svg"), "utf8");

const browser = await chromium.launch({
  executablePath: execFileSync("sh", ["-c", "command -v chromium"]).toString().trim(),
  args: ["--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage();

async function draw(size, { background = "transparent", inset = 0 } = {}) {
  const inner = size - 2 * inset;
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(
    `<body style="margin:0;background:${background}"><img style="display:block;margin:${inset}px;width:${inner}px;height:${inner}px" src="data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}"></body>`,
  );
  return page.screenshot({ omitBackground: background === "transparent", type: "png" });
}

const pngs = {
  "icon-16.png": await draw(16),
  "icon-32.png": await draw(32),
  "apple-touch-icon.png": await draw(180, { background: "#ffffff", inset: 18 }),
  "icon-192.png": await draw(192),
  "icon-512.png": await draw(512),
  // The maskable safe zone is the circle of 80 % of the side.
  "icon-maskable-512.png": await draw(512, { background: "#ffffff", inset: 102 }),
};
for (const [name, bytes] of Object.entries(pngs)) writeFileSync(join(pub, name), bytes);

// An ICO file with one PNG image of 48 pixels.
const png48 = await draw(48);
const head = Buffer.alloc(22);
head.writeUInt16LE(0, 0); // reserved
head.writeUInt16LE(1, 2); // icon
head.writeUInt16LE(1, 4); // one image
head.writeUInt8(48, 6);
head.writeUInt8(48, 7);
head.writeUInt8(0, 8); // no palette
head.writeUInt8(0, 9);
head.writeUInt16LE(1, 10); // planes
head.writeUInt16LE(32, 12); // bits per pixel
head.writeUInt32LE(png48.length, 14);
head.writeUInt32LE(22, 18); // offset of the image
writeFileSync(join(pub, "favicon.ico"), Buffer.concat([head, png48]));

await browser.close();
