// The page's source modules served by Vite's development server, so a test
// can import one into a blank page in chromium and drive it there:
//   await page.goto(modules.base + "/test/browser/fixtures/blank.html");
//   await page.evaluate(() => import("/src/shell/toast.ts").then((m) => m.toast("hi")));
// Project files are served under "/files/" as by the app server.
import { createServer as createHttpServer } from "node:http";

import react from "@vitejs/plugin-react";
import { createServer, type ViteDevServer } from "vite";

import { appHandler, FRONTEND, listen } from "./server";

export interface Modules {
  base: string;
  close(): Promise<void>;
}

export async function startModules(): Promise<Modules> {
  const vite: ViteDevServer = await createServer({
    configFile: false,
    root: FRONTEND,
    logLevel: "error",
    appType: "mpa",
    plugins: [react()],
    server: { middlewareMode: true, hmr: false, watch: null },
    // Found up front, so no page reloads itself when a module brings in a
    // package first seen later.
    optimizeDeps: {
      include: ["react", "react/jsx-runtime", "react/jsx-dev-runtime", "react-dom", "react-dom/client", "radix-ui", "motion/react", "zustand"],
    },
  });
  const files = appHandler();
  const http = createHttpServer((req, res) => files(req, res, () => vite.middlewares(req, res)));
  const port = await listen(http);
  return {
    base: `http://127.0.0.1:${port}`,
    close: async () => {
      http.closeAllConnections();
      await new Promise((ok) => http.close(ok));
      await vite.close();
    },
  };
}
