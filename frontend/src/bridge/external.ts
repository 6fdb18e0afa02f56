// Web addresses opened outside the page: in the system browser from the
// desktop window, in a new tab without opener or referrer elsewhere. Only
// http and https addresses are opened; the address may come from outside
// input (a provider's sign-in output).

export function externalAddress(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}

// openExternal answers whether the address was opened.
export function openExternal(address: string): boolean {
  const href = externalAddress(address);
  if (!href) return false;
  const b = window.__lumarelBridge;
  if (b?.isDesktop) {
    b.openURL(href).catch(() => {});
  } else {
    window.open(href, "_blank", "noopener,noreferrer");
  }
  return true;
}
