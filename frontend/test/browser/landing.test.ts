// "/": who goes on where, and signing in.
import { describe, expect, it } from "vitest";

import { calls, newPage, settle, waitForCalls, withBrowser } from "../harness/browser";
import type { Answer } from "../harness/stub";
import { agent, HOME_ANSWERS, SIGNED_IN } from "./samples";

const env = withBrowser();

describe("landing", () => {
  it.each([
    ["signed in, agent starting", "/connect", SIGNED_IN, agent({ state: "starting" })],
    ["signed in, agent ready", "/home", SIGNED_IN, agent({ state: "ready" })],
    ["signed in, agent working", "/home", SIGNED_IN, agent({ state: "running" })],
    ["signed in, agent not set up", "/connect", SIGNED_IN, agent({ state: "install_required" })],
    // Stored tokens and no network: still signed in, on to the projects.
    [
      "offline with stored tokens",
      "/home",
      { error: 'Get "https://api.lumarel.app/lumarel/v1/me": dial tcp: network is unreachable' },
      agent({ state: "ready" }),
    ],
  ] as [string, string, Answer, Answer][])("%s goes on to %s in place of the landing", async (_, path, auth, status) => {
    const { page, close } = await newPage(env.browser, { stub: { answers: { Auth: auth, AgentStatus: status } } });
    await page.goto(env.servers.base + "/");
    await page.waitForURL(env.servers.base + path);
    // The landing replaced itself: going back does not return to it.
    await page.goBack();
    expect(page.url()).not.toBe(env.servers.base + "/");
    await close();
  });

  it("draws the projects in its own document when the agent is ready, as the projects page", async () => {
    const { page, close } = await newPage(env.browser, {
      stub: { answers: { ...HOME_ANSWERS, Auth: SIGNED_IN, AgentStatus: agent({ state: "ready" }) } },
    });
    const loads: string[] = [];
    page.on("load", () => loads.push(page.url()));
    await page.goto(env.servers.base + "/");
    await page.waitForURL(env.servers.base + "/home");
    await page.getByRole("heading", { name: /^All projects/ }).waitFor();
    expect(await page.locator(".card:not(.placeholder) .card-name").allTextContents()).toEqual(["Summer launch", "Autumn menu"]);
    expect(await page.title()).toBe("Projects");
    expect(await page.locator(".landing-box").count()).toBe(0);
    // One document: the landing's, never a second load of "/home".
    expect(loads).toEqual([env.servers.base + "/"]);
    expect(await page.evaluate(() => performance.getEntriesByType("navigation").map((n) => new URL(n.name).pathname))).toEqual(["/"]);
    // A reload shows the projects page itself.
    await page.reload();
    await page.getByRole("heading", { name: /^All projects/ }).waitFor();
    await close();
  });

  it("reads the projects while it asks for the agent, so the projects page is first drawn with its cards", async () => {
    const { page, close } = await newPage(env.browser, {
      stub: { answers: { ...HOME_ANSWERS, Auth: SIGNED_IN, AgentStatus: { pending: true } } },
    });
    await page.goto(env.servers.base + "/");
    // Both lists are asked for before the agent answers.
    await waitForCalls(page, "AgentStatus");
    await waitForCalls(page, "Projects");
    await waitForCalls(page, "TrashedProjects");
    await page.evaluate(() => {
      const w = window as unknown as { placeholders: number };
      w.placeholders = 0;
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) {
            if (n instanceof Element && (n.matches(".placeholder") || n.querySelector(".placeholder"))) w.placeholders++;
          }
        }
      }).observe(document, { childList: true, subtree: true });
    });
    await settle(page, "AgentStatus", agent({ state: "ready" }));
    await page.waitForURL(env.servers.base + "/home");
    await page.locator(".card .card-name").first().waitFor();
    expect(await page.locator(".card .card-name").allTextContents()).toEqual(["Summer launch", "Autumn menu"]);
    expect(await page.evaluate(() => (window as unknown as { placeholders: number }).placeholders)).toBe(0);
    await close();
  });

  it("shows itself to a person who is signed out, without asking for the agent", async () => {
    const { page, close } = await newPage(env.browser, { stub: { answers: { Auth: { result: { signedIn: false } } } } });
    await page.goto(env.servers.base + "/");
    await page.getByRole("heading", { name: "Say what you need. Tamsel designs it." }).waitFor();
    const text = await page.locator(".landing-box").innerText();
    for (const words of [
      "Lumarel by Ondrel",
      "Desktop beta",
      "Posters, carousels and decks in your brand, made on your computer and ready to post.",
      "Opens your browser, then brings you straight back.",
      "Your designs stay on this computer.",
    ]) {
      expect(text).toContain(words);
    }
    expect(await calls(page, "AgentStatus")).toEqual([]);
    await close();
  });

  it.each([
    ["cancelled", { result: { signedIn: false } }, "Sign in was cancelled."],
    ["failing", { error: "the sign-in took too long" }, "the sign-in took too long"],
    ["failing without words", { error: "" }, "Couldn't sign in. Try again."],
  ] as [string, { result: unknown } | { error: string }, string][])("a sign-in %s says %j in the danger colour", async (_, outcome, words) => {
    const { page, close } = await newPage(env.browser, {
      stub: { answers: { Auth: { result: { signedIn: false } }, SignIn: { pending: true } } },
    });
    await page.goto(env.servers.base + "/");
    await page.getByRole("button", { name: "Sign in" }).click();
    const waiting = page.getByRole("button", { name: "Waiting for the browser" });
    await waiting.waitFor();
    expect(await waiting.isDisabled()).toBe(true);
    await settle(page, "SignIn", outcome);
    const note = page.locator(".note.danger");
    await expect.poll(() => note.textContent()).toBe(words);
    expect(await page.getByRole("button", { name: "Sign in" }).isEnabled()).toBe(true);
    await close();
  });

  it("goes on once the browser signed the person in", async () => {
    const { page, close } = await newPage(env.browser, {
      stub: { answers: { Auth: { result: { signedIn: false } }, SignIn: SIGNED_IN, AgentStatus: agent({ state: "auth_required" }) } },
    });
    await page.goto(env.servers.base + "/");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.waitForURL(env.servers.base + "/connect");
    await close();
  });
});
