// The side panels on the real back end: a brand colour saved in the Brand
// tab lands in brand.json and the live frames reload with it, and the
// Adjust slider previews a photo's recipe in the frame, then writes it.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import type { Locator } from "playwright-core";
import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { PREVIEW_DELAY } from "../../src/design/panels/PhotoTools";
import { backendProgram, newBackendPage, openBackendDesign, withBackend, type Backend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "LiveURL", "Scene", "EditScene", "Brand", "SetBrandColor"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op));

// The brand changes this page's back end reported for the project so far.
const brandEvents = (backend: Backend, id: string) =>
  backend.events.map((l) => JSON.parse(l) as { event: string; payload: { projectId?: string } }).filter((e) => e.event === "brand:changed" && e.payload?.projectId === id).length;

describe.skipIf(!ready)(`side panels on the real back end (${program})`, () => {
  const env = withBackend(program);

  it("a brand colour saved in the Brand tab reaches brand.json and reloads the frame with it", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT);
    const scene = { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers: [{ id: "block", name: "Block", type: "kit:Shape", frame: { x: 0, y: 0, w: 1080, h: 1080 }, props: { kind: "rect", fill: "brand.ink" } }] };
    const { id, path, frame } = await openBackendDesign(page, backend, scene, async (call, pid) => void (await call("SetBrandColor", [pid, "ink", "#112233"])));
    // What the live page paints for the block, as rgb().
    const painted = async () =>
      (await frame()).evaluate(() => {
        const el = document.querySelector('[data-layer="block"]');
        if (!el) return "";
        for (const n of [el, ...el.querySelectorAll("*")]) {
          const s = getComputedStyle(n);
          if (s.fill && s.fill !== "none" && s.fill !== "rgb(0, 0, 0)") return s.fill;
          if (s.backgroundColor !== "rgba(0, 0, 0, 0)") return s.backgroundColor;
        }
        return "";
      });
    await expect.poll(painted, { timeout: 30_000 }).toBe("rgb(17, 34, 51)");
    const version = Number(await page.locator("iframe.poster-frame[data-shown]").getAttribute("data-version"));
    const before = brandEvents(backend, id);

    await page.getByRole("tab", { name: "Brand" }).click();
    await page.getByRole("button", { name: "Edit Ink" }).click();
    await page.getByRole("dialog", { name: "Edit Ink" }).getByLabel("Hex").fill("#C83264");
    await page.getByRole("button", { name: "Save" }).click();

    const brandFile = join(path, "brand", "brand.json");
    await expect.poll(() => JSON.parse(readFileSync(brandFile, "utf8")).colors?.ink, { timeout: 20_000 }).toBe("#c83264");
    // Each brand change the back end reports loads the frame once more, and
    // the frame that takes the old one's place paints the new colour.
    await expect.poll(() => brandEvents(backend, id) - before, { timeout: 30_000 }).toBeGreaterThan(0);
    const shownVersion = () => page.locator("iframe.poster-frame[data-shown]").getAttribute("data-version").then(Number);
    await expect.poll(async () => (await shownVersion()) - version, { timeout: 30_000 }).toBe(brandEvents(backend, id) - before);
    await expect.poll(painted, { timeout: 30_000 }).toBe("rgb(200, 50, 100)");
    expect(await page.locator("iframe.poster-frame").count()).toBe(1);
    expect(errors).toEqual([]);
    await close();
  }, 180_000);

  it("the exposure slider previews once after a burst of moves, then writes fx and draws the full-size result", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT, { files: true });
    const W = 1200;
    const H = 900;
    const scene = { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers: [{ id: "pic", name: "Photo", type: "image", frame: { x: 0, y: 0, w: 1080, h: 1080 }, props: { src: "assets/photo.jpg", fit: "cover" } }] };
    const { sceneFile, frame } = await openBackendDesign(page, backend, scene, async (_call, _id, path) => {
      mkdirSync(join(path, "assets"), { recursive: true });
      // A photo-like picture: a gradient with grain, so that every recipe
      // gives different bytes.
      execFileSync("convert", ["-size", `${W}x${H}`, "gradient:#405070-#d0a070", "-attenuate", "0.4", "+noise", "Gaussian", join(path, "assets", "photo.jpg")]);
    });
    // The picture the frame shows for the photo, once it has loaded.
    const picture = async () =>
      (await frame()).evaluate(() => {
        const img = document.querySelector<HTMLImageElement>('[data-layer="pic"] img');
        return img && img.complete && img.naturalWidth > 0 ? { src: img.currentSrc, width: img.naturalWidth } : null;
      });
    await expect.poll(async () => (await picture())?.width, { timeout: 30_000 }).toBe(W);

    // Every message the frame gets from the page, from now on.
    const f = await frame();
    await f.evaluate(() => {
      const w = window as unknown as { __got: { type: string; edits?: unknown }[] };
      w.__got = [];
      addEventListener("message", (e) => w.__got.push(e.data));
    });
    const previews = () => f.evaluate(() => (window as unknown as { __got: { type: string; edits?: unknown }[] }).__got.filter((m) => m.type === "lumarel:preview"));

    // Full-size pictures of a recipe the frame asks for while the slider is held.
    let held = false;
    const fullWhileHeld: string[] = [];
    page.context().on("request", (r) => {
      const u = new URL(r.url());
      if (held && u.searchParams.has("fx") && !u.searchParams.has("fxw")) fullWhileHeld.push(r.url());
    });

    await page.getByRole("treeitem", { name: /Photo/ }).locator(".layer-name").click();
    await page.getByRole("tab", { name: "Design" }).click();
    const slider = page.getByRole("slider", { name: "Exposure" });
    await slider.scrollIntoViewIfNeeded();
    // The moves' times as the page saw them: a pause longer than the
    // preview delay between two of them may rightly let one more through.
    await slider.evaluate((el) => {
      const w = window as unknown as { __moves: number[] };
      w.__moves = [];
      el.addEventListener("input", (e) => w.__moves.push(e.timeStamp));
    });
    const box = (await slider.boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    held = true;
    await page.mouse.move(box.x + box.width * 0.8, y, { steps: 12 });
    // Released only once the slider's last value has been previewed: the
    // release drops a preview still waiting.
    const value = Number(await slider.inputValue());
    const lastPreviewed = async () => ((await previews()).at(-1)?.edits as { props: { fx: { exposure?: number }[] } }[] | undefined)?.[0].props.fx[0].exposure;
    await expect.poll(lastPreviewed, { timeout: 20_000 }).toBe(value);
    const moves = await page.evaluate(() => (window as unknown as { __moves: number[] }).__moves);
    expect(moves.length).toBeGreaterThan(1);
    const pauses = (ms: number) => moves.slice(1).filter((t, i) => t - moves[i] > ms).length;
    held = false;
    await page.mouse.up();
    // Previews ask for the quick picture only.
    expect(fullWhileHeld).toEqual([]);

    // Release: the recipe on disk, the very one the last preview carried.
    const fxOnDisk = () => JSON.parse(readFileSync(sceneFile, "utf8")).layers[0].props.fx as { type: string; exposure?: number }[] | undefined;
    await expect.poll(() => fxOnDisk()?.length, { timeout: 20_000 }).toBe(1);
    const fx = fxOnDisk()!;
    expect(fx[0].type).toBe("grade");
    expect(fx[0].exposure).toBeGreaterThan(0);
    const seen = await previews();
    expect(seen.at(-1)!.edits).toEqual([{ id: "pic", props: { fx } }]);
    expect(seen.length).toBeGreaterThanOrEqual(1 + pauses(2 * PREVIEW_DELAY));
    expect(seen.length).toBeLessThanOrEqual(1 + pauses(PREVIEW_DELAY / 2));

    // The frame ends on the full-size picture of that recipe.
    const full = async () => {
      const p = await picture();
      if (!p) return null;
      const u = new URL(p.src);
      return { fx: JSON.parse(u.searchParams.get("fx") ?? "null"), fxw: u.searchParams.get("fxw"), width: p.width };
    };
    await expect.poll(full, { timeout: 60_000 }).toEqual({ fx, fxw: null, width: W });

    // A second drag, back down: the frame follows to the full-size picture
    // of the new recipe, not only its quick one.
    await page.mouse.move(box.x + box.width * 0.8, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, y, { steps: 6 });
    await expect.poll(lastPreviewed, { timeout: 20_000 }).toBe(Number(await slider.inputValue()));
    await page.mouse.up();
    await expect.poll(() => fxOnDisk()?.[0].exposure, { timeout: 20_000 }).toBeLessThan(fx[0].exposure!);
    const second = fxOnDisk()!;
    await expect.poll(full, { timeout: 60_000 }).toEqual({ fx: second, fxw: null, width: W });

    // The panels find the photo by its project path: the back end answers
    // a look tile's address and the Assets tab's preview with pictures.
    const answer = (img: Locator) =>
      img.evaluate(async (i: HTMLImageElement) => {
        const r = await fetch(i.src);
        return `${r.status} ${r.headers.get("content-type")}`;
      });
    // A look of the JPEG photo stays opaque, so it comes as JPEG.
    expect(await answer(page.getByRole("button", { name: "matte" }).locator("img"))).toBe("200 image/jpeg");
    await page.getByRole("tab", { name: "Assets" }).click();
    await page.getByRole("button", { name: "Remove photo.jpg" }).waitFor();
    expect(await answer(page.locator(".asset-preview img").first())).toBe("200 image/jpeg");
    expect(errors).toEqual([]);
    await close();
  }, 180_000);
});
