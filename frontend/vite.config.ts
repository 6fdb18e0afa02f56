import { resolve } from "node:path";

import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

import { DEV_PORT, ROUTES } from "./src/routes.ts";
import { fonts, licences, pages } from "./vite.plugins.ts";

// One HTML file per route in out/; the shell compiles out/ into the
// program. File names carry content hashes only, so the same sources give
// the same files.
export default defineConfig({
  plugins: [react(), pages(), fonts(), licences()],
  base: "/",
  publicDir: "public",
  server: { port: Number(DEV_PORT), strictPort: true },
  build: {
    outDir: "out",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      input: Object.fromEntries(ROUTES.map((r) => [r.file.replace(/\.html$/, ""), resolve(import.meta.dirname, r.file)])),
    },
  },
});
