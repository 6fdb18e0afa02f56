// The page's routes: one HTML file each, served by the shell's page rule
// ("home" opens "home.html"). Navigation is a full load of the next page,
// except where a page draws the next one in place (the landing).

export interface Route {
  path: string;
  file: string;
  entry: string; // the route's script, relative to the frontend folder
  title: string;
}

export const ROUTES: readonly Route[] = [
  { path: "/", file: "index.html", entry: "src/routes/landing.tsx", title: "Lumarel by Ondrel" },
  { path: "/home", file: "home.html", entry: "src/routes/home.tsx", title: "Projects" },
  { path: "/lumarel", file: "lumarel.html", entry: "src/routes/lumarel.tsx", title: "Lumarel by Ondrel" },
  { path: "/settings", file: "settings.html", entry: "src/routes/settings.tsx", title: "Settings" },
  { path: "/connect", file: "connect.html", entry: "src/routes/connect.tsx", title: "Lumarel by Ondrel" },
  { path: "/about", file: "about.html", entry: "src/routes/about.tsx", title: "Lumarel by Ondrel" },
  { path: "/kit-preview", file: "kit-preview.html", entry: "src/routes/kit-preview.tsx", title: "Lumarel by Ondrel" },
  { path: "", file: "404.html", entry: "src/routes/not-found.tsx", title: "404: This page could not be found." },
];

// The development server's port: only there, and only in a development
// build, do the pages run against the browser mock.
export const DEV_PORT = "34115";

export type RoutePath = "/" | "/home" | "/lumarel" | "/settings" | "/connect" | "/about" | "/kit-preview";

// go loads another page; replace keeps the current page out of the history.
export function go(path: string, opts: { replace?: boolean } = {}): void {
  if (opts.replace) window.location.replace(path);
  else window.location.assign(path);
}

// becomes makes the page in view stand for path: its address (replacing
// the current one in the history) and its title, without a load.
export function becomes(path: RoutePath): void {
  window.history.replaceState(null, "", path);
  const route = ROUTES.find((r) => r.path === path);
  if (route) document.title = route.title;
}

// designPage is the address of one project's design page.
export function designPage(projectId: string): string {
  return "/lumarel?p=" + encodeURIComponent(projectId);
}
