// The photo tools on the real back end, as a person meets them in the
// frame: a slider release and a look tile never leave the photo empty on
// the way from the old picture to the new one, and a recipe the back end
// refuses leaves the last good picture, says which step failed and offers
// to remove it.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Frame, Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, newBackendPage, withBackend, type Backend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "LiveURL", "Scene", "EditScene"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op));

const W = 1600;
const H = 1200;

type Step = { type: string; [k: string]: unknown };

// A project whose one design is a full-bleed photo with the recipe fx,
// opened on the design page once its live frame shows the full picture.
async function openPhoto(page: Page, backend: Backend, fx: Step[]) {
  await page.goto(`${backend.base}/home?token=${backend.token}`);
  const call = (op: string, args: unknown[]) => page.evaluate(([o, a]) => window.__lumarelBridge!.call(o, a), [op, args] as const);
  const { id, path } = (await call("CreateProject", ["Photo poster", "square", 1080, 1080])) as { id: string; path: string };
  const opened = (await call("OpenProject", [id])) as { designs: { id: string }[] };
  const designId = opened.designs[0].id;
  mkdirSync(join(path, "assets"), { recursive: true });
  // Photo-like: a gradient with grain, so every recipe gives new bytes.
  execFileSync("convert", ["-size", `${W}x${H}`, "gradient:#405070-#d0a070", "-attenuate", "0.4", "+noise", "Gaussian", join(path, "assets", "photo.jpg")]);
  const scene = { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers: [{ id: "pic", name: "Photo", type: "image", frame: { x: 0, y: 0, w: 1080, h: 1080 }, props: { src: "assets/photo.jpg", fit: "cover", fx } }] };
  await call("EditScene", [id, designId, [{ op: "set", scene }]]);
  await page.goto(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);
  const shown = page.locator("iframe.poster-frame[data-shown]");
  await shown.waitFor({ timeout: 60_000 });
  const frame = async (): Promise<Frame> => (await shown.elementHandle())!.contentFrame() as Promise<Frame>;
  const sceneFile = join(path, "designs", designId, "scene.json");
  const onDisk = () => JSON.parse(readFileSync(sceneFile, "utf8")) as { layers: { props: { fx?: Step[] } }[] };
  // The picture the frame shows for the photo: its recipe and size asked.
  const picture = async () =>
    (await frame()).evaluate(() => {
      const img = document.querySelector<HTMLImageElement>('[data-layer="pic"] > img');
      if (!img || !img.complete || !img.naturalWidth || getComputedStyle(img).visibility === "hidden") return null;
      const u = new URL(img.currentSrc);
      return { fx: JSON.parse(u.searchParams.get("fx") ?? "null") as Step[], full: !u.searchParams.has("fxw") };
    });
  await expect.poll(picture, { timeout: 60_000 }).toEqual({ fx, full: true });
  await page.getByRole("treeitem", { name: /Photo/ }).locator(".layer-name").click();
  await page.getByRole("tab", { name: "Design" }).click();
  return { sceneFile, onDisk, frame, picture };
}

// Samples the photo in the frame at every display frame from now on: a
// sample is empty when no visible picture of the layer has loaded.
async function sample(frame: Frame) {
  await frame.evaluate(() => {
    const w = window as unknown as { __photo: { samples: number; empty: number } };
    w.__photo = { samples: 0, empty: 0 };
    const tick = () => {
      const imgs = Array.from(document.querySelectorAll<HTMLImageElement>('[data-layer="pic"] > img')).filter((i) => getComputedStyle(i).visibility !== "hidden");
      w.__photo.samples++;
      if (!imgs.some((i) => i.complete && i.naturalWidth > 0)) w.__photo.empty++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  return () => frame.evaluate(() => (window as unknown as { __photo: { samples: number; empty: number } }).__photo);
}

describe.skipIf(!ready)(`photo tools on the real back end (${program})`, () => {
  const env = withBackend(program);

  it("a slider release and a look tile keep the old picture until the new one has loaded", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT, { files: true });
    const start: Step[] = [{ type: "grade", contrast: 0.1 }];
    const { onDisk, frame, picture } = await openPhoto(page, backend, start);
    const f = await frame();
    const samples = await sample(f);

    const slider = page.getByRole("slider", { name: "Exposure" });
    await slider.scrollIntoViewIfNeeded();
    const box = (await slider.boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.8, y, { steps: 10 });
    await page.mouse.up();
    await expect.poll(() => onDisk().layers[0].props.fx?.[0].exposure ?? 0, { timeout: 20_000 }).toBeGreaterThan(0);
    const released = onDisk().layers[0].props.fx!;
    await expect.poll(picture, { timeout: 60_000 }).toEqual({ fx: released, full: true });
    const afterRelease = await samples();
    expect(afterRelease.samples).toBeGreaterThan(0);
    expect(afterRelease.empty).toBe(0);

    await page.getByRole("button", { name: "film-warm" }).click();
    await expect.poll(() => onDisk().layers[0].props.fx?.some((s) => s.type === "look" && s.name === "film-warm"), { timeout: 20_000 }).toBe(true);
    const looked = onDisk().layers[0].props.fx!;
    await expect.poll(picture, { timeout: 60_000 }).toEqual({ fx: looked, full: true });
    // Sampled by the same frame all along.
    const afterLook = await samples();
    expect(await frame()).toBe(f);
    expect(afterLook.samples).toBeGreaterThan(afterRelease.samples);
    expect(afterLook.empty).toBe(0);
    expect(errors).toEqual([]);
    await close();
  }, 240_000);

  it("a refused recipe keeps the last picture, names its step in a notice, and removing the step draws the photo again", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT, { files: true });
    const good: Step[] = [{ type: "grade", exposure: 0.4 }];
    const { sceneFile, onDisk, picture } = await openPhoto(page, backend, good);

    // Written from outside, as the agent writes: a look without its name.
    // The frame that loads it shows the last good picture.
    const scene = onDisk();
    scene.layers[0].props.fx = [...good, { type: "look" }];
    writeFileSync(sceneFile, JSON.stringify(scene));

    const alert = page.getByRole("alert").filter({ hasText: "Step 2 of the photo, look, does not render" });
    await alert.waitFor({ timeout: 60_000 });
    await expect.poll(() => page.locator(".canvas-notice").textContent(), { timeout: 20_000 }).toMatch(/^Step 2 of the photo, look, does not render: name is one of film-warm/);
    expect(await picture()).toEqual({ fx: good, full: true });

    await alert.getByRole("button", { name: "Remove look" }).click();
    await expect.poll(() => onDisk().layers[0].props.fx, { timeout: 20_000 }).toEqual(good);
    await expect.poll(() => page.locator(".canvas-notice").count(), { timeout: 20_000 }).toBe(0);
    await expect(alert.count()).resolves.toBe(0);
    await expect.poll(picture, { timeout: 60_000 }).toEqual({ fx: good, full: true });
    expect(errors).toEqual([]);
    await close();
  }, 240_000);
});
