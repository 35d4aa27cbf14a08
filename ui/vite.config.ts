import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

export default defineConfig({
  // The shell serves dist at the root of app://localhost/, so root-absolute
  // asset paths resolve there as they do on the dev server.
  base: "/",
  plugins: [react(), tailwindcss()],
  server: { port: 1450, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The overlay window has a page of its own, with only the pill's code and
    // styles: it stays loaded all day beside the main window's.
    rollupOptions: {
      input: { index: page("index.html"), overlay: page("overlay.html") },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
