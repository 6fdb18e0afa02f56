// The colour theme: "light", "dark" or "system" (following the system's
// preference), kept under "lumarel.theme"; the page is dark while the
// document carries the class "dark".

export type Theme = "light" | "dark" | "system";

export const THEME_KEY = "lumarel.theme";

// The window's background behind the page, red, green, blue, alpha.
export const DARK_BACKGROUND = [11, 11, 12, 255] as const;
export const LIGHT_BACKGROUND = [255, 255, 255, 255] as const;

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function readTheme(value: string | null): Theme {
  return value === "light" || value === "dark" ? value : "system";
}

export function storedTheme(): Theme {
  try {
    return readTheme(localStorage.getItem(THEME_KEY));
  } catch {
    return "system";
  }
}

export function darkFor(theme: Theme, systemDark: boolean): boolean {
  return theme === "dark" || (theme === "system" && systemDark);
}

export function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
}

export function systemQuery(): MediaQueryList | null {
  return typeof matchMedia === "function" ? matchMedia(DARK_QUERY) : null;
}

// applyTheme sets the document's class for the stored theme.
export function applyTheme(theme: Theme = storedTheme()): void {
  document.documentElement.classList.toggle("dark", darkFor(theme, systemDark()));
}

// setTheme stores the person's choice and applies it at once.
export function setTheme(theme: Theme): void {
  try {
    localStorage.setItem(THEME_KEY, theme);
  } catch {
    // the choice still applies to this page
  }
  applyTheme(theme);
}

export function isDark(): boolean {
  return document.documentElement.classList.contains("dark");
}
