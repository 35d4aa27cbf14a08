import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  // The shell serves dist at the root of app://localhost/, so root-absolute
  // asset paths resolve there as they do on the dev server.
  base: "/",
  plugins: [react(), tailwindcss()],
  server: { port: 1450, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
