// Every effect kind the photo tools offer, added from the page as offered
// and rendered by the real back end's effects: none leaves the photo
// unrenderable.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Frame } from "playwright-core";
import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { EFFECT_KINDS } from "../../src/design/panels/stepkinds";
import { backendProgram, newBackendPage, withBackend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "LiveURL", "Scene", "EditScene"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op));

const W = 320;
const H = 240;
// A recipe holds at most 12 steps.
const BATCH = 8;

// The identity look as a 2 x 2 x 2 cube.
const CUBE = ["LUT_3D_SIZE 2", "0 0 0", "1 0 0", "0 1 0", "1 1 0", "0 0 1", "1 0 1", "0 1 1", "1 1 1", ""].join("\n");

describe.skipIf(!ready)(`effects on the real back end (${program})`, () => {
  const env = withBackend(program);

  it("every kind in Add an effect… is written with its offered values and the photo still renders", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT, { files: true });
    await page.goto(`${backend.base}/home?token=${backend.token}`);
    const call = (op: string, args: unknown[]) => page.evaluate(([o, a]) => window.__lumarelBridge!.call(o, a), [op, args] as const);
    const { id, path } = (await call("CreateProject", ["Effects poster", "square", 1080, 1080])) as { id: string; path: string };
    const opened = (await call("OpenProject", [id])) as { designs: { id: string }[] };
    const designId = opened.designs[0].id;
    // The photo, its cut-out mask (lens and depth blur need it), a look
    // table and a texture: what the file kinds are offered.
    const assets = join(path, "assets");
    mkdirSync(assets, { recursive: true });
    execFileSync("convert", ["-size", `${W}x${H}`, "gradient:#405070-#d0a070", "-attenuate", "0.4", "+noise", "Gaussian", join(assets, "photo.jpg")]);
    execFileSync("convert", ["-size", `${W}x${H}`, "radial-gradient:white-black", "-type", "Grayscale", "-depth", "8", join(assets, "photo.mask.png")]);
    execFileSync("convert", ["-size", "64x64", "pattern:checkerboard", join(assets, "paper.png")]);
    writeFileSync(join(assets, "film.cube"), CUBE);
    const scene = { v: 1, canvas: { w: 1080, h: 1080, frames: 1, format: "square" }, layers: [{ id: "pic", name: "Photo", type: "image", frame: { x: 0, y: 0, w: 1080, h: 1080 }, props: { src: "assets/photo.jpg", fit: "cover" } }] };
    await call("EditScene", [id, designId, [{ op: "set", scene }]]);
    await page.goto(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);
    const shown = page.locator("iframe.poster-frame[data-shown]");
    await shown.waitFor({ timeout: 60_000 });
    const frame = async (): Promise<Frame> => (await shown.elementHandle())!.contentFrame() as Promise<Frame>;
    const sceneFile = join(path, "designs", designId, "scene.json");
    const fxOnDisk = () => (JSON.parse(readFileSync(sceneFile, "utf8")).layers[0].props.fx ?? []) as { type: string }[];

    // The picture the frame shows, with the recipe it asked for and the
    // back end's answer to that address.
    const picture = async () =>
      (await frame()).evaluate(async () => {
        const img = document.querySelector<HTMLImageElement>('[data-layer="pic"] img');
        if (!img || !img.complete) return null;
        const u = new URL(img.currentSrc);
        const r = await fetch(img.currentSrc);
        return { fx: JSON.parse(u.searchParams.get("fx") ?? "[]"), full: !u.searchParams.has("fxw"), width: img.naturalWidth, status: r.status, answer: r.ok ? "" : await r.text() };
      });

    await page.getByRole("treeitem", { name: /Photo/ }).locator(".layer-name").click();
    await page.getByRole("tab", { name: "Design" }).click();
    const add = page.getByLabel("Add an effect…");
    const stack = page.locator(".edit-stack");
    // The stack as the panel shows it, once the write has come back.
    const heading = (n: number) => page.getByRole("heading", { name: `Edit stack · ${n}`, exact: true });

    const added: { type: string }[] = [];
    for (let at = 0; at < EFFECT_KINDS.length; at += BATCH) {
      const batch = EFFECT_KINDS.slice(at, at + BATCH);
      for (const [i, kind] of batch.entries()) {
        await add.selectOption(kind);
        // Written at once: the project gives every value a kind needs.
        await expect.poll(() => fxOnDisk().map((s) => s.type), { timeout: 20_000 }).toEqual(batch.slice(0, i + 1));
        await heading(i + 1).waitFor({ timeout: 20_000 });
      }
      const fx = fxOnDisk();
      added.push(...fx);
      await expect.poll(picture, { timeout: 120_000 }).toEqual({ fx, full: true, width: W, status: 200, answer: "" });
      // Cleared for the next batch, from the stack.
      for (let n = fx.length; n > 0; n--) {
        await stack.getByRole("button", { name: "Remove", exact: true }).first().click();
        await expect.poll(() => fxOnDisk().length, { timeout: 20_000 }).toBe(n - 1);
        await heading(n - 1).waitFor({ timeout: 20_000 });
      }
    }
    expect(added.map((s) => s.type)).toEqual(EFFECT_KINDS);
    // The file kinds took the project's files.
    expect(added.find((s) => s.type === "lut")).toEqual({ type: "lut", file: "assets/film.cube" });
    expect(added.filter((s) => s.type === "look")).toEqual([{ type: "look", name: "film-warm" }]);
    expect(errors).toEqual([]);
    await close();
  }, 900_000);
});
