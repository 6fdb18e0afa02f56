import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
    // A render runs chromium and esbuild; on a loaded two-core machine one
    // takes many seconds, in a test or in a hook. The renders bound
    // themselves at two minutes too.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
