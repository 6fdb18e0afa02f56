// What the render benches' own chromium starts share: the engine's headless
// flags (src/render/browser.cpp, apart from its pipe and feature lists), the
// Debian browser, and the peers' command line.
export const executablePath =
  process.env.LUMAREL_PEER_BROWSER || process.env.LUMAREL_BROWSER || "/usr/lib/chromium/chromium";
// Chromium's headless build is started in puppeteer's mode for it.
export const headless = /headless-shell/.test(executablePath) ? "shell" : true;

// The flags, with the features to turn off and any more of a bench's own.
export function chromiumArgs(disabledFeatures, extra = []) {
  const args = [
    "--no-first-run", "--no-default-browser-check", "--hide-scrollbars", "--mute-audio",
    "--disable-background-networking", "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows", "--disable-breakpad", "--disable-client-side-phishing-detection",
    "--disable-default-apps", "--disable-dev-shm-usage", "--disable-extensions", "--disable-hang-monitor",
    "--disable-ipc-flooding-protection", "--disable-popup-blocking", "--disable-prompt-on-repost",
    "--disable-renderer-backgrounding", "--disable-sync", "--metrics-recording-only",
    "--safebrowsing-disable-auto-update", "--enable-automation", "--password-store=basic",
    "--enable-features=NetworkService,NetworkServiceInProcess",
    `--disable-features=${disabledFeatures.join(",")}`,
    "--force-color-profile=srgb", "--font-render-hinting=none", "--disable-lcd-text", "--disable-component-update",
    "--disable-quic", ...extra,
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return args;
}

// PAGE [RENDERS] and --name VALUE options over the defaults.
export function parseArgs(defaults) {
  const positional = [];
  const opts = { ...defaults };
  for (let i = 2; i < process.argv.length; i++) {
    const a = process.argv[i];
    if (a.startsWith("--")) opts[a.slice(2)] = process.argv[++i];
    else positional.push(a);
  }
  return { positional, opts };
}
