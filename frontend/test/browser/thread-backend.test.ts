// A turn with the agent from the design page, on the real back end with
// the fake agent (official ACP SDK) behind Claude's adapter settings: the
// prompt the agent receives, its words streaming in, its question answered
// through the tool server, and Undo putting the design's files back.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

import { describe, expect, it } from "vitest";

import { claudeWiring } from "../../../testdata/js/fake-agent/claude.mjs";
import { opNames } from "../../src/bridge/ops.gen";
import { backendProgram, newBackendPage, withBackend } from "../harness/browser";
import { OUT } from "../harness/server";

const program = backendProgram();
const needed = ["CreateProject", "OpenProject", "EditScene", "AgentStatus", "Send", "Answer", "RestoreDesign"];
const ready = existsSync(program) && needed.every((op) => (opNames as readonly string[]).includes(op));

// A 1×1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

// Every file of a folder with its bytes.
function files(dir: string): Record<string, string> {
  const entries = readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile());
  return Object.fromEntries(entries.map((e) => [relative(dir, join(e.parentPath, e.name)), readFileSync(join(e.parentPath, e.name)).toString("base64")]).sort());
}

interface Logged {
  method: string;
  params: Record<string, unknown>;
}

describe.skipIf(!ready)(`a turn with the agent on the real back end (${program})`, () => {
  let log = "";
  const env = withBackend(program, {
    env: (home) => {
      log = join(home, "agent.log");
      return claudeWiring(join(home, "agent"), ["prompt=turn", `log=${log}`]);
    },
  });
  const received = (method: string): Logged[] =>
    existsSync(log)
      ? readFileSync(log, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l) as Logged)
          .filter((l) => l.method === method)
      : [];

  it("sends the prompt with its context, streams the reply, takes an answer and undoes the turn on disk", async () => {
    const { backend, browser } = env;
    const { page, close, errors } = await newBackendPage(browser, backend, OUT);
    await page.goto(`${backend.base}/home?token=${backend.token}`);
    const call = (op: string, args: unknown[]) => page.evaluate(([o, a]) => window.__lumarelBridge!.call(o, a), [op, args] as const);
    const { id, path } = (await call("CreateProject", ["Turn poster", "square", 1080, 1080])) as { id: string; path: string };
    const opened = (await call("OpenProject", [id])) as { designs: { id: string; name: string }[] };
    const { id: designId, name } = opened.designs[0];
    const designDir = join(path, "designs", designId);
    // The headline's text was set by hand, so the prompt says to keep it.
    const seed = {
      v: 1,
      canvas: { w: 1080, h: 1080, frames: 1, format: "square" },
      layers: [{ id: "headline", name: "Headline", type: "kit:Headline", frame: { x: 90, y: 120, w: 900, h: 300 }, props: { text: "Spring sale", size: 120 }, pins: ["text"] }],
    };
    await call("EditScene", [id, designId, [{ op: "set", scene: seed }]]);
    const before = files(designDir);

    await page.goto(`${backend.base}/lumarel?p=${encodeURIComponent(id)}`);
    await page.locator(".status-dot[aria-label=Ready]").waitFor({ timeout: 120_000 });
    const box = page.locator('[data-box="headline"]');
    await box.waitFor({ state: "attached", timeout: 60_000 });
    const r = (await box.boundingBox())!;
    await page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);

    await page.getByRole("button", { name: "Design", exact: true }).click();
    await page.locator(".composer input[type=file]").setInputFiles({ name: "ref.png", mimeType: "image/png", buffer: PNG });
    await page.locator(".composer .thumb img").waitFor();
    await page.getByRole("textbox", { name: "Message to Tamsel" }).fill("Make the headline friendlier");
    await page.keyboard.press("Enter");

    // What the agent received, byte for byte: the mode and selection line,
    // the context with the hand edits before the person's words, and the
    // picture.
    await expect.poll(() => received("session/prompt").length, { timeout: 60_000 }).toBe(1);
    const context =
      `[Lumarel] The user is on design designs/${designId}/.` +
      " The user selected these parts of the poster (data-layer ids in its code): headline. Apply the request to them and keep the rest as it is." +
      ` Edited by hand (scene.json parts and pins; keep them unless the request is about them): designs/${designId}/: layer headline (text).`;
    expect(received("session/prompt")[0].params.prompt).toEqual([
      { type: "text", text: "[Lumarel] Mode: creative. Selected layers: headline." },
      { type: "text", text: `${context}\n\nMake the headline friendlier` },
      { type: "image", data: PNG.toString("base64"), mimeType: "image/png" },
    ]);
    // The session runs in the project folder with the tool server.
    const session = received("session/new")[0].params as { cwd: string; mcpServers: { name: string }[] };
    expect(session.cwd).toBe(path);
    expect(session.mcpServers.map((s) => s.name)).toEqual(["lumarel"]);

    // The thread shows the person's words without the context, and the
    // picture as sent, then the reply streamed in pieces as one item. (The
    // selection brought the Design tab forward.)
    await page.getByRole("tab", { name: "Tamsel" }).click();
    const user = page.locator(".item.user");
    await expect.poll(() => user.innerText(), { timeout: 30_000 }).toBe("Make the headline friendlier");
    expect(await user.locator("img").evaluateAll((els) => els.map((e) => e.getAttribute("src")))).toEqual([`data:image/png;base64,${PNG.toString("base64")}`]);
    await expect.poll(() => page.locator(".item.text").first().innerText(), { timeout: 30_000 }).toBe("Let me look at the poster.");

    // The question, answered with a choice and own words.
    await page.getByRole("radio", { name: "Warm" }).click({ timeout: 60_000 });
    await page.getByRole("textbox", { name: "Something else, in your words" }).fill("Hello & welcome");
    await page.getByRole("button", { name: "Submit" }).click();
    await expect.poll(() => page.locator(".item.question.answered").innerText()).toContain("Warm, Hello & welcome");
    await expect.poll(() => received("ask_user").length, { timeout: 60_000 }).toBe(1);
    const asked = received("ask_user")[0].params as { content: { type: string; text: string }[]; isError?: boolean };
    expect(asked.isError ?? false).toBe(false);
    expect(asked.content).toEqual([{ type: "text", text: 'The user answered (question id to choice id or their own words): {"tone":"warm","words":"Hello \\u0026 welcome"}' }]);

    // The agent wrote the answer into the scene; the turn ends with the
    // review of the design it changed.
    await page.locator(".item.done").waitFor({ timeout: 60_000 });
    expect(await page.locator(".item.text").last().innerText()).toBe("The headline is warm now.");
    expect(JSON.parse(readFileSync(join(designDir, "scene.json"), "utf8")).layers[0].props.text).toBe("Hello & welcome");
    // The design is still "Untitled", so the bar calls it by the project's name.
    expect(name).toBe("Untitled");
    const shown = "Turn poster";
    const bar = page.locator(".review-bar");
    await expect.poll(() => bar.locator(".review-text").innerText(), { timeout: 60_000 }).toBe(`Updated ${shown}`);

    await bar.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => files(designDir), { timeout: 30_000 }).toEqual(before);
    await bar.waitFor({ state: "detached" });
    expect(await page.locator(".item.done").last().innerText()).toContain(`Undid the changes to ${shown}`);
    expect(errors).toEqual([]);
    await close();
  }, 240_000);
});
