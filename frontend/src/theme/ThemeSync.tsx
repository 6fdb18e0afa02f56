// Keeps the page's theme class and the window's background in step: on
// start, once the binding is ready, whenever the document's class changes,
// and while the theme is "system", whenever the system's preference does.
import { useEffect } from "react";

import { subscribe, type Bound } from "../bridge/bridge";
import { applyTheme, DARK_BACKGROUND, isDark, LIGHT_BACKGROUND, storedTheme, systemQuery } from "./theme";

function paintWindow(b: Bound) {
  if (!b.isDesktop) return;
  const [r, g, bl, a] = isDark() ? DARK_BACKGROUND : LIGHT_BACKGROUND;
  b.setBackground(r, g, bl, a).catch(() => {});
}

export function ThemeSync(): null {
  useEffect(() => {
    applyTheme();
    let bound: Bound | null = null;
    const off = subscribe((b) => {
      bound = b;
      applyTheme();
      paintWindow(b);
      return () => {
        bound = null;
      };
    });
    let dark = isDark();
    const classes = new MutationObserver(() => {
      if (isDark() === dark) return;
      dark = isDark();
      if (bound) paintWindow(bound);
    });
    classes.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    const query = systemQuery();
    const follow = () => {
      if (storedTheme() === "system") applyTheme("system");
    };
    query?.addEventListener("change", follow);
    return () => {
      off();
      classes.disconnect();
      query?.removeEventListener("change", follow);
    };
  }, []);
  return null;
}
