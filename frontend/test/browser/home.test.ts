// "/home": the projects and the trash in chromium against the stub bridge.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { answer, calls, emit, idle, newPage, settle, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer, StubOptions } from "../harness/stub";
import { HOME_ANSWERS, project, PROJECTS, TRASH } from "./samples";

const env = withBrowser();

async function open(answers: Record<string, Answer | Answer[]> = {}, path = "/home", more: Partial<StubOptions> = {}) {
  const opened = await newPage(env.browser, { stub: { answers: { ...HOME_ANSWERS, ...answers }, ...more } });
  await opened.page.goto(env.servers.base + path);
  return opened;
}

const cardNames = (page: Page) => page.locator(".card:not(.placeholder) .card-name").allTextContents();
const toastText = (page: Page) => page.locator(".toast-message").textContent();

// settleLeaving settles a call after which the page goes to another page;
// the settling call may be cut short by that.
async function settleLeaving(page: Page, op: string, a: { result: unknown }) {
  await waitForCalls(page, op);
  await page.evaluate(([o, x]) => window.__stub.settle(o, x), [op, a] as const).catch(() => {});
}

async function cardsShown(page: Page, n: number) {
  await expect.poll(() => page.locator(".card:not(.placeholder)").count()).toBe(n);
}

describe("projects page", () => {
  it("lists the projects newest first with their format, size and edit time", async () => {
    const { page, close } = await open();
    await page.getByRole("heading", { name: /^All projects/ }).waitFor();
    expect(await cardNames(page)).toEqual(["Summer launch", "Autumn menu"]);
    expect(await page.locator(".card-meta").allTextContents()).toEqual([
      "Instagram feed · 1080 x 1440",
      "Edited 1 hour ago",
      "Story · 1080 x 1920",
      "Edited yesterday",
    ]);
    expect(await page.getByRole("button", { name: "Trash (2)" }).count()).toBe(1);
    expect(await page.locator(".card a").first().getAttribute("href")).toBe("/lumarel?p=p-sum");
    const tip = page.getByRole("tooltip");
    expect(await tip.isVisible()).toBe(false);
    await page.locator(".page-head").getByRole("button", { name: "New project" }).hover();
    await tip.waitFor({ state: "visible" });
    expect(await tip.textContent()).toBe("New project Ctrl N");
    await close();
  });

  it("says on a project's card why it is not reaching the Lumarel folder, and only on that card", async () => {
    const why = "This project is too large for your Lumarel folder: it has more than 20,000 files and folders.";
    const { page, close } = await open({
      Projects: { result: [PROJECTS[0], { ...PROJECTS[1], libraryProblem: why }] },
    });
    await cardsShown(page, 2);
    const notes = page.locator(".card .card-problem");
    expect(await notes.count()).toBe(1);
    expect(await page.locator('.card[data-project="p-sum"]').getByRole("note").textContent()).toBe(why);
    expect(await page.locator('.card[data-project="p-menu"]').getByRole("note").count()).toBe(0);
    await close();
  });

  it("shows eight empty cards while it reads, and the first-project view for none", async () => {
    const { page, close } = await open({ Projects: { pending: true }, TrashedProjects: { result: [] } });
    await expect.poll(() => page.locator(".card.placeholder").count()).toBe(8);
    await settle(page, "Projects", { result: [] });
    await page.getByRole("heading", { name: "No projects yet" }).waitFor();
    expect(await page.locator(".empty").innerText()).toContain("Start one and Tamsel designs it with you.");
    expect(await page.getByRole("button", { name: /^Trash/ }).count()).toBe(0);
    await close();
  });

  it("shows a failed read as an empty list and a toast", async () => {
    const { page, close } = await open({ Projects: { error: "the Lumarel folder is not available" } });
    await page.getByRole("heading", { name: "No projects yet" }).waitFor();
    expect(await toastText(page)).toBe("the Lumarel folder is not available");
    // The trash still has something, so its button is there.
    await page.getByRole("button", { name: "Trash (2)" }).waitFor();
    await close();
  });

  it.each([
    ["sum", ["Summer launch"], ["Summer launch 2023"]],
    ["SUM", ["Summer launch"], ["Summer launch 2023"]],
    ["menu", ["Autumn menu"], null],
  ] as [string, string[], string[] | null][])("search %j finds %j in the projects and %j in the trash", async (query, inProjects, inTrash) => {
    const { page, close } = await open();
    await cardsShown(page, 2);
    await page.getByRole("searchbox", { name: "Search projects" }).fill(query);
    await page.getByRole("heading", { name: `Results ${inProjects.length}` }).waitFor();
    expect(await cardNames(page)).toEqual(inProjects);
    await page.getByRole("button", { name: "Trash (2)" }).click();
    await page.getByRole("heading", { name: "Trash 2" }).waitFor();
    if (inTrash) expect(await cardNames(page)).toEqual(inTrash);
    else expect(await page.locator(".empty").allInnerTexts()).toEqual([`No projects match\n\nNothing is called "${query}".`]);
    await close();
  });

  it('says "Nothing is called" for a search without a match, and Escape clears it', async () => {
    const { page, close } = await open();
    await cardsShown(page, 2);
    const search = page.getByRole("searchbox", { name: "Search projects" });
    await search.fill("zzz");
    await page.getByRole("heading", { name: "No projects match" }).waitFor();
    expect(await page.locator(".empty p").textContent()).toBe('Nothing is called "zzz".');
    await search.press("Escape");
    await cardsShown(page, 2);
    expect(await search.inputValue()).toBe("");
    await close();
  });

  describe("new project", () => {
    it("refuses a side outside 16 to 8000 px, then creates and opens the project", async () => {
      const { page, close } = await open({ CreateProject: { pending: true } });
      await page.getByRole("button", { name: "New project" }).first().click();
      const dialog = page.getByRole("dialog", { name: "New project" });
      await dialog.getByText("Name it and pick the first canvas size. You can add more sizes later.").waitFor();
      const create = dialog.getByRole("button", { name: "Create project" });
      expect(await create.isDisabled()).toBe(true); // no name yet
      await dialog.getByLabel("Name").fill("  Poster  ");
      expect(await create.isEnabled()).toBe(true);
      await dialog.getByText("Your size").click();
      await dialog.getByLabel("Width (px)").fill("15");
      expect(await dialog.getByLabel("Height (px)").inputValue()).toBe("1200");
      expect(await create.isDisabled()).toBe(true);
      expect(await dialog.locator(".note.danger").textContent()).toBe("Each side between 16 and 8000 px.");
      // Only digits go in.
      await dialog.getByLabel("Width (px)").fill("1.6e3");
      expect(await dialog.getByLabel("Width (px)").inputValue()).toBe("163");
      await dialog.getByLabel("Width (px)").fill("16");
      expect(await dialog.locator(".note.danger").count()).toBe(0);
      await create.click();
      expect((await waitForCalls(page, "CreateProject")).map((c) => c.args)).toEqual([["Poster", "custom", 16, 1200]]);
      await settleLeaving(page, "CreateProject", { result: project("new id", "Poster", 0) });
      await page.waitForURL(env.servers.base + "/lumarel?p=new%20id");
      await close();
    });

    it("creates a preset's size", async () => {
      const { page, close } = await open({ CreateProject: { pending: true } });
      // Keys work once the page is drawn.
      await cardsShown(page, 2);
      await page.keyboard.press("Control+n");
      const dialog = page.getByRole("dialog", { name: "New project" });
      await dialog.getByLabel("Name").fill("Story");
      await dialog.getByText("Story", { exact: true }).click();
      await dialog.getByRole("button", { name: "Create project" }).click();
      expect((await waitForCalls(page, "CreateProject")).map((c) => c.args)).toEqual([["Story", "story", 1080, 1920]]);
      await settleLeaving(page, "CreateProject", { result: project("p9", "Story", 0) });
      await page.waitForURL(/\/lumarel\?p=p9$/);
      await close();
    });

    it('opens at once for "?new=1"; Cancel closes it', async () => {
      const { page, close } = await open({}, "/home?new=1");
      const dialog = page.getByRole("dialog", { name: "New project" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      await close();
    });

    it("shows a refused creation as a toast and stays", async () => {
      const { page, close } = await open({ CreateProject: { error: "the Lumarel folder is not available" } });
      // Keys work once the page is drawn.
      await cardsShown(page, 2);
      await page.keyboard.press("Control+n");
      const dialog = page.getByRole("dialog", { name: "New project" });
      await dialog.getByLabel("Name").fill("Poster");
      await dialog.getByRole("button", { name: "Create project" }).click();
      await expect.poll(() => toastText(page)).toBe("the Lumarel folder is not available");
      expect(page.url()).toBe(env.servers.base + "/home");
      await close();
    });
  });

  it('moves a project to the trash and "Undo" restores it with the returned key', async () => {
    const key = "Summer launch-1718000000000000009.lumarel";
    const { page, close } = await open({
      DeleteProject: { result: key },
      RestoreProject: { result: PROJECTS[1] },
    });
    await cardsShown(page, 2);
    await page.locator(".card", { hasText: "Summer launch" }).getByRole("button", { name: "Project actions" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const dialog = page.getByRole("dialog", { name: "Move to Trash?" });
    expect(await dialog.locator(".dialog-description").textContent()).toBe(
      '"Summer launch" moves to Trash on Home. Restore it from there, or delete it forever.',
    );
    // What the shell lists once the project went.
    await answer(page, "Projects", { result: [PROJECTS[0]] });
    await dialog.getByRole("button", { name: "Move to Trash" }).click();
    await cardsShown(page, 1);
    expect(await toastText(page)).toBe('Moved "Summer launch" to Trash');
    expect((await calls(page, "DeleteProject")).map((c) => c.args)).toEqual([["p-sum"]]);
    await waitForCalls(page, "TrashedProjects", 2);
    await answer(page, "Projects", { result: PROJECTS });
    await page.getByRole("button", { name: "Undo" }).click();
    await cardsShown(page, 2);
    expect(await cardNames(page)).toEqual(["Summer launch", "Autumn menu"]);
    expect((await calls(page, "RestoreProject")).map((c) => c.args)).toEqual([[key]]);
    await close();
  });

  it("asks before deleting the focused project on Delete, never from a text field", async () => {
    const { page, close } = await open();
    await cardsShown(page, 2);
    const search = page.getByRole("searchbox", { name: "Search projects" });
    await search.focus();
    await page.keyboard.press("Delete");
    await page.locator(".card a").nth(1).focus();
    await search.focus();
    await page.keyboard.press("Delete");
    expect(await page.getByRole("dialog").count()).toBe(0);
    // Focus left the card for the page: the last focused one is asked for.
    await page.locator(".page-head h1").click();
    await page.keyboard.press("Delete");
    const dialog = page.getByRole("dialog", { name: "Move to Trash?" });
    expect(await dialog.locator(".dialog-description").textContent()).toContain('"Autumn menu"');
    // Keys do nothing while a dialog is open.
    await page.keyboard.press("Control+n");
    expect(await page.getByRole("dialog").count()).toBe(1);
    await close();
  });

  it("renames from the right-click menu and duplicates with a toast", async () => {
    const { page, close } = await open({
      RenameProject: { result: { ...PROJECTS[0], name: "Autumn menu 2" } },
      DuplicateProject: { result: project("p-copy", "Summer launch copy", 0) },
    });
    await cardsShown(page, 2);
    await page.locator(".card", { hasText: "Autumn menu" }).click({ button: "right" });
    expect(await page.getByRole("menuitem").allTextContents()).toEqual(["Open", "Rename", "Duplicate", "Delete"]);
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const dialog = page.getByRole("dialog", { name: "Rename project" });
    const name = dialog.getByLabel("Name");
    expect(await name.evaluate((i: HTMLInputElement) => i.value.slice(i.selectionStart!, i.selectionEnd!))).toBe("Autumn menu");
    const save = dialog.getByRole("button", { name: "Save" });
    expect(await save.isDisabled()).toBe(true);
    await name.fill("   ");
    expect(await save.isDisabled()).toBe(true);
    await name.fill(" Autumn menu 2 ");
    await save.click();
    await expect.poll(() => cardNames(page)).toEqual(["Summer launch", "Autumn menu 2"]);
    expect((await calls(page, "RenameProject")).map((c) => c.args)).toEqual([["p-menu", "Autumn menu 2"]]);

    await page.locator(".card", { hasText: "Summer launch" }).getByRole("button", { name: "Project actions" }).click();
    await page.getByRole("menuitem", { name: "Duplicate" }).click();
    await expect.poll(() => cardNames(page)).toEqual(["Summer launch copy", "Summer launch", "Autumn menu 2"]);
    expect(await toastText(page)).toBe('Duplicated as "Summer launch copy"');
    await close();
  });

  it("works the trash: restore, delete forever, empty", async () => {
    const { page, close } = await open({
      RestoreProject: { result: TRASH[0] },
      DeleteForever: { result: null },
      EmptyTrash: { result: null },
    });
    await page.getByRole("button", { name: "Trash (2)" }).click();
    await page.getByRole("heading", { name: "Trash 2" }).waitFor();
    expect(await page.locator(".list-note p").textContent()).toBe(
      "Restore a project to put it back on Home. Delete forever removes its files from this computer.",
    );
    // Half an hour ago when the samples were made, a little more by now.
    expect((await page.locator(".card-meta").allTextContents()).filter((t) => /^Deleted 3\d min ago$/.test(t))).toHaveLength(1);

    await page.locator(".card", { hasText: "Winter sale" }).getByRole("button", { name: "Delete forever" }).click();
    const forever = page.getByRole("dialog", { name: "Delete forever?" });
    expect(await forever.locator(".dialog-description").textContent()).toBe(
      '"Winter sale" and all its designs, assets and exports inside the project are wiped from this computer. This can\'t be undone.',
    );
    await forever.getByRole("button", { name: "Delete forever" }).click();
    await page.getByRole("heading", { name: "Trash 1" }).waitFor();
    expect((await calls(page, "DeleteForever")).map((c) => c.args)).toEqual([[TRASH[1].key]]);

    await answer(page, "TrashedProjects", { result: [] });
    await answer(page, "Projects", { result: [...PROJECTS, TRASH[0]] });
    await page.getByRole("button", { name: "Restore" }).click();
    await page.getByRole("heading", { name: "Trash 0" }).waitFor();
    expect((await calls(page, "RestoreProject")).map((c) => c.args)).toEqual([[TRASH[0].key]]);
    expect(await page.locator(".empty p").textContent()).toBe(
      "Deleted projects wait here until you restore them or delete them for good.",
    );
    await page.getByRole("button", { name: "All projects" }).click();
    await expect.poll(() => cardNames(page)).toEqual(["Summer launch", "Autumn menu", "Summer launch 2023"]);
    await close();
  });

  it.each([
    [TRASH, "2 projects will be wiped from this computer. This can't be undone."],
    [[TRASH[0]], "1 project will be wiped from this computer. This can't be undone."],
  ])("empties the trash after asking (%#)", async (trash, question) => {
    const { page, close } = await open({ TrashedProjects: { result: trash }, EmptyTrash: { result: null } });
    await page.getByRole("button", { name: `Trash (${trash.length})` }).click();
    await page.getByRole("button", { name: "Empty trash" }).click();
    const dialog = page.getByRole("dialog", { name: "Empty trash?" });
    expect(await dialog.locator(".dialog-description").textContent()).toBe(question);
    await dialog.getByRole("button", { name: "Empty trash" }).click();
    await page.getByRole("heading", { name: "Trash is empty" }).waitFor();
    expect(await calls(page, "EmptyTrash")).toHaveLength(1);
    await close();
  });

  it("reads the trash again when emptying it fails", async () => {
    const { page, close } = await open({
      EmptyTrash: { error: "remove Winter sale: permission denied" },
      TrashedProjects: [{ result: TRASH }, { result: [TRASH[1]] }],
    });
    await page.getByRole("button", { name: "Trash (2)" }).click();
    await page.getByRole("button", { name: "Empty trash" }).click();
    await page.getByRole("dialog", { name: "Empty trash?" }).getByRole("button", { name: "Empty trash" }).click();
    await page.getByRole("heading", { name: "Trash 1" }).waitFor();
    expect(await toastText(page)).toBe("remove Winter sale: permission denied");
    await close();
  });

  it('reads both lists again on "projects:changed", one read at a time', async () => {
    const { page, close } = await open({ Projects: [{ result: PROJECTS }, { pending: true }] });
    await cardsShown(page, 2);
    for (let i = 0; i < 5; i++) await emit(page, "projects:changed", { projectId: "p-sum" });
    await waitForCalls(page, "Projects", 2);
    // Events while that read runs start no second read beside it...
    await emit(page, "projects:changed", null);
    await emit(page, "projects:changed", { projectId: "p-menu" });
    await idle(page);
    expect(await calls(page, "Projects")).toHaveLength(2);
    // ...but one more once it is done.
    await answer(page, "Projects", { result: [...PROJECTS, project("p-new", "From the library", 0)] });
    await settle(page, "Projects", { result: PROJECTS });
    await waitForCalls(page, "Projects", 3);
    await expect.poll(() => cardNames(page)).toEqual(["From the library", "Summer launch", "Autumn menu"]);
    await close();
  });

  it("names the account in its menu, signs out, and reads an unreachable account as signed in", async () => {
    const { page, close } = await open({ SignOut: { pending: true }, Auth: { result: { signedIn: true, account: { id: "u", name: "sam sample", email: "sam@example.com" } } } });
    const trigger = page.getByRole("button", { name: "Account" });
    await expect.poll(() => trigger.textContent()).toBe("SS");
    await trigger.click();
    const menu = page.getByRole("menu");
    expect(await menu.locator(".account-head").innerText()).toBe("SS\nsam sample\nsam@example.com");
    await menu.getByRole("menuitemradio", { name: "Dark" }).click();
    await expect.poll(() => page.evaluate(() => [document.documentElement.className, localStorage.getItem("lumarel.theme")])).toEqual([
      "dark",
      "dark",
    ]);
    await menu.getByRole("menuitem", { name: "Sign out" }).click();
    await settleLeaving(page, "SignOut", { result: null });
    await page.waitForURL(env.servers.base + "/");
    await close();

    const offline = await open({ Auth: { error: "Get \"https://api.lumarel.app/lumarel/v1/me\": context deadline exceeded" } });
    await offline.page.getByRole("button", { name: "Account" }).click();
    expect(await offline.page.locator(".account-head").innerText()).toBe("?\nSigned in");
    await offline.close();
  });
});
