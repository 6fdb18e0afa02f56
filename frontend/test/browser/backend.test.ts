// The page against the real back end: a test build of the shell
// (`lumarel-call --serve`) answers the bridge over loopback HTTP with the
// shell's own bridge script, over a work root in a temporary folder.
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, newBackendPage, withBackend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const present = existsSync(program);

describe.skipIf(!present)(`the page on the real back end (${program})`, () => {
  const env = withBackend(program);

  it("draws the page with the shell's bridge and works the window through it", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT);
    await page.goto(`${backend.base}/home?token=${backend.token}`);
    await expect.poll(() => page.title()).toBe("Projects");
    const maximise = page.getByRole("button", { name: /^(Maximise|Restore)$/ });
    await maximise.waitFor();
    expect(await page.evaluate(() => window.__lumarelBridge?.isDesktop)).toBe(true);
    await maximise.click();
    const answer = await page.evaluate(() => window.__lumarelBridge!.call("runtime:quit", []).catch((e: Error) => e.message));
    expect(answer).toMatch(/^unknown operation/);
    expect(errors).toEqual([]);
    await close();
  });
  // The design page on the real back end, once the shell declares what it
  // calls: a project opens, its design shows live, an outside change to its
  // scene reloads the frame, typing in place changes the text on disk, and
  // an export writes the file.
  const declared = (ops: string[]) => ops.every((op) => (opNames as readonly string[]).includes(op));
  if (declared(["CreateProject", "OpenProject", "LiveURL", "Scene", "EditScene"])) {
    it("opens a project on the design page, shows it live and saves typing on disk", async () => {
      const { backend, browser, home } = env;
      const { page, close, errors } = await newBackendPage(browser, backend, OUT);
      await page.goto(`${backend.base}/home?token=${backend.token}`);
      const project = await page.evaluate(() => window.__lumarelBridge!.call("CreateProject", ["Backend poster", "square", 1080, 1080]));
      const { id, path } = project as { id: string; path: string };
      const opened = (await page.evaluate((p) => window.__lumarelBridge!.call("OpenProject", [p]), id)) as { designs: { id: string }[] };
      const designId = opened.designs[0].id;
      const sceneFile = join(path, "designs", designId, "scene.json");
      const scene = (text: string) =>
        JSON.stringify({
          v: 1,
          canvas: { w: 1080, h: 1080, frames: 1, format: "square" },
          layers: [{ id: "headline", name: "Headline", type: "kit:Headline", frame: { x: 90, y: 120, w: 900 }, props: { text, size: 120 } }],
        });
      writeFileSync(sceneFile, scene("First words"));

      await page.goto(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);
      const shown = page.locator("iframe.poster-frame[data-shown]");
      const drawn = page.locator('.scene-slide [data-layer="headline"]');
      await shown.or(drawn).first().waitFor({ timeout: 30_000 });

      if (await drawn.count()) {
        // A back end without live pages: the page draws the scene itself,
        // and draws it again after an outside change.
        expect(await drawn.innerText()).toContain("First words");
        writeFileSync(sceneFile, scene("Second words"));
        await expect.poll(() => drawn.innerText(), { timeout: 30_000 }).toContain("Second words");
      } else {
        const frame = async () => (await shown.elementHandle())!.contentFrame();
        await expect.poll(async () => (await frame())!.locator('[data-layer="headline"]').innerText(), { timeout: 30_000 }).toContain("First words");

        // An outside change reloads the frame. The write may reach the back
        // end's watcher as two changes, and the second replaces the first's
        // frame before it shows: any newer frame will do.
        writeFileSync(sceneFile, scene("Second words"));
        await page.locator('iframe.poster-frame[data-shown]:not([data-version="0"])').waitFor({ timeout: 30_000 });
        await expect.poll(async () => (await frame())!.locator('[data-layer="headline"]').innerText(), { timeout: 30_000 }).toContain("Second words");

        // Typing in place changes the text on disk.
        const slide = (await page.locator(".slide").boundingBox())!;
        await expect
          .poll(
            async () => {
              await page.mouse.dblclick(slide.x + slide.width / 2, slide.y + (200 / 1080) * slide.height);
              return (await frame())!.locator('[data-typing="headline"]').count();
            },
            { timeout: 20_000 },
          )
          .toBe(1);
        await page.keyboard.type("Typed in place");
        await page.keyboard.press("Control+Enter");
        await expect.poll(() => JSON.parse(readFileSync(sceneFile, "utf8")).layers[0].props.text, { timeout: 20_000 }).toBe("Typed in place");

        if (declared(["Export"])) {
          await page.getByRole("button", { name: "Export", exact: true }).click();
          const dialog = page.getByRole("dialog", { name: "Export" });
          await dialog.getByRole("button", { name: "Export", exact: true }).click();
          await dialog.getByText(/^Saved to /).waitFor({ timeout: 120_000 });
          const saved = (await dialog.getByText(/^Saved to /).textContent())!.replace(/^Saved to /, "");
          expect(existsSync(saved)).toBe(true);
          expect(readdirSync(join(home, "exports"), { recursive: true }).length).toBeGreaterThan(0);
        }
      }
      expect(errors).toEqual([]);
      await close();
    });
  }
});

// The project operations, once the shell declares them all: this suite is
// made only then, so it never stands skipped.
const PROJECT_OPS = [
  "Projects",
  "TrashedProjects",
  "CreateProject",
  "RenameProject",
  "DuplicateProject",
  "DeleteProject",
  "RestoreProject",
  "DeleteForever",
];
const declared: readonly string[] = opNames;

if (present && PROJECT_OPS.every((op) => declared.includes(op))) {
  describe(`the projects page on the real back end (${program})`, () => {
    const env = withBackend(program);

    it("creates, renames, duplicates, deletes and restores a project", async () => {
      const { backend, browser } = env;
      const work = join(env.home, "config", "LumarelByOndrel", "projects");
      const { page, close, errors } = await newBackendPage(browser, backend, OUT);
      const names = () => page.locator(".card:not(.placeholder) .card-name").allTextContents();
      const card = (name: string) => page.locator(".card", { has: page.locator(".card-name", { hasText: new RegExp(`^${name}$`) }) });
      const act = async (name: string, item: string) => {
        await card(name).getByRole("button", { name: "Project actions" }).click();
        await page.getByRole("menuitem", { name: item }).click();
      };

      await page.goto(`${backend.base}/home?token=${backend.token}`);
      await page.getByRole("heading", { name: "No projects yet" }).waitFor();
      await page.getByRole("button", { name: "New project" }).first().click();
      const dialog = page.getByRole("dialog", { name: "New project" });
      await dialog.getByLabel("Name").fill("Summer launch");
      await dialog.getByText("Square", { exact: true }).click();
      await dialog.getByRole("button", { name: "Create project" }).click();
      await page.waitForURL(/\/lumarel\?p=[^&]+$/);
      const id = decodeURIComponent(new URL(page.url()).searchParams.get("p")!);
      expect(existsSync(join(work, "Summer launch.lumarel", "lumarel.json"))).toBe(true);

      await page.goto(`${backend.base}/home`);
      await expect.poll(names).toEqual(["Summer launch"]);
      expect(await card("Summer launch").locator(".card-meta").first().textContent()).toBe("Square · 1080 x 1080");

      await act("Summer launch", "Rename");
      await page.getByRole("dialog", { name: "Rename project" }).getByLabel("Name").fill("Autumn launch");
      await page.getByRole("button", { name: "Save" }).click();
      await expect.poll(names).toEqual(["Autumn launch"]);
      await expect.poll(() => existsSync(join(work, "Autumn launch.lumarel"))).toBe(true);

      await act("Autumn launch", "Duplicate");
      await expect.poll(() => page.locator(".toast-message").textContent()).toBe('Duplicated as "Autumn launch copy"');
      await expect.poll(async () => (await names()).sort()).toEqual(["Autumn launch", "Autumn launch copy"]);

      // Into the trash, and back with Undo under the same id.
      await act("Autumn launch", "Delete");
      await page.getByRole("dialog", { name: "Move to Trash?" }).getByRole("button", { name: "Move to Trash" }).click();
      await page.getByRole("button", { name: "Trash (1)" }).waitFor();
      expect(await names()).toEqual(["Autumn launch copy"]);
      await page.getByRole("button", { name: "Undo" }).click();
      await expect.poll(async () => (await names()).sort()).toEqual(["Autumn launch", "Autumn launch copy"]);
      await page.getByRole("button", { name: "Trash", exact: true }).waitFor();
      await card("Autumn launch").locator("a").click();
      await page.waitForURL(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);

      // Into the trash again; restored from there, then the copy for good.
      await page.goto(`${backend.base}/home`);
      await act("Autumn launch", "Delete");
      await page.getByRole("dialog", { name: "Move to Trash?" }).getByRole("button", { name: "Move to Trash" }).click();
      await act("Autumn launch copy", "Delete");
      await page.getByRole("dialog", { name: "Move to Trash?" }).getByRole("button", { name: "Move to Trash" }).click();
      await page.getByRole("button", { name: "Trash (2)" }).click();
      await card("Autumn launch").getByRole("button", { name: "Restore" }).click();
      await page.getByRole("heading", { name: "Trash 1" }).waitFor();
      await page.getByRole("button", { name: "Delete forever" }).click();
      await page.getByRole("dialog", { name: "Delete forever?" }).getByRole("button", { name: "Delete forever" }).click();
      await page.getByRole("heading", { name: "Trash is empty" }).waitFor();
      await page.getByRole("button", { name: "All projects" }).click();
      await expect.poll(names).toEqual(["Autumn launch"]);

      // What the page shows is what the back end keeps.
      await page.reload();
      await expect.poll(names).toEqual(["Autumn launch"]);
      expect(await page.getByRole("button", { name: "Trash", exact: true }).count()).toBe(1);
      expect(errors).toEqual([]);
      await close();
    });
  });
}
