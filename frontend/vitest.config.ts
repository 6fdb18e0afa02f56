import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// unit: pure modules and components in happy-dom. browser: the built page
// in Debian chromium against the stub bridge, and checks of the build
// itself; these run one file at a time (each starts a browser or a build).
export default defineConfig({
  plugins: [react()],
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          environment: "happy-dom",
          include: ["test/unit/**/*.test.{ts,tsx}"],
          setupFiles: ["test/unit/setup.ts"],
          // Files run side by side; a path test that takes a tenth of a
          // second alone took over one beside the others here.
          testTimeout: 30_000,
        },
      },
      {
        extends: true,
        test: {
          name: "browser",
          environment: "node",
          include: ["test/browser/**/*.test.ts", "test/build/**/*.test.ts"],
          // A test opens its own page and often a fresh build of its
          // modules: fifteen seconds on two busy cores for some.
          testTimeout: 120_000,
          hookTimeout: 120_000,
          // A poll waits on the page's drawing and its IPC, which a loaded
          // machine may hold up for seconds: a second's default would flake.
          expect: { poll: { timeout: 20_000 } },
        },
      },
    ],
  },
});
