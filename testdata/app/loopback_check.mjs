// Drives the bridge's loopback transport from Debian chromium, as the page
// tests do: the bridge script is added to every page before its own
// scripts, the page is served with the token, and a call, a failure and a
// burst of events go through the real back end.
// Usage: node loopback_check.mjs BASE TOKEN. Prints one JSON object.
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const puppeteer = require("puppeteer-core");

const [base, token] = process.argv.slice(2);
const args = ["--no-first-run", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
              "--disable-sync"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({
  executablePath: process.env.LUMAREL_BROWSER || "/usr/bin/chromium",
  headless: true,
  args,
});
try {
  const script = await (await fetch(`${base}/bridge.js?token=${token}`)).text();
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(script);
  await page.goto(`${base}/?token=${token}`);
  const result = await page.evaluate(async () => {
    const b = window.__lumarelBridge;
    const settle = (p) => p.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: e.message }));
    const text = "</script>\u2028\uD83D\uDE00";
    const got = [];
    const all = new Promise((resolve) => b.on("test:event", (p) => {
      got.push(p);
      if (got.length === 500) resolve();
    }));
    const echo = await settle(b.call("Echo", [{ text }]));
    const fail = await settle(b.call("Fail", ["That didn't work."]));
    const web = await settle(b.openURL("https://example.com/x"));
    const file = await settle(b.openURL("file:///etc/passwd"));
    await b.call("Emit", ["test:event", 500, text]);
    await all;
    const home = await fetch("/home");
    return {
      desktop: b.isDesktop,
      echo, fail, web, file,
      events: { count: got.length, inOrder: got.every((p, i) => p.i === i), intact: got.every((p) => p.text === text) },
      home: { status: home.status, body: await home.text() },
    };
  });
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
}
