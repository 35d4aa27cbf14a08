import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { createHash } from "node:crypto";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

// In development the application loads the page from this server, which then
// sends the page's content security policy itself: the program's own for that
// mode (`make dev` hands it over as QW_DEV_CSP), with the one inline script
// React's refresh writes into the page allowed by its hash. Without the policy
// the server does not start: the page is never served without it.
function developmentPolicy(): Record<string, string> {
  const csp = process.env.QW_DEV_CSP;
  if (!csp) {
    throw new Error(
      "the development server sends the program's policy: start it with `make dev`",
    );
  }
  const preamble = react.preambleCode.replace("__BASE__", "/");
  const hash = createHash("sha256").update(preamble).digest("base64");
  return {
    "Content-Security-Policy": csp.replace(
      "script-src 'self'",
      `script-src 'self' 'sha256-${hash}'`,
    ),
  };
}

export default defineConfig(({ command, mode }) => ({
  // The shell serves dist at the root of app://localhost/, so root-absolute
  // asset paths resolve there as they do on the dev server.
  base: "/",
  plugins: [react(), tailwindcss()],
  server: {
    port: 1450,
    strictPort: true,
    headers:
      command === "serve" && mode === "development" ? developmentPolicy() : {},
  },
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
    // A file's first test renders the whole page in a fresh jsdom with nothing
    // warmed up yet: 37 seconds once on a machine at load 70, against the
    // default limit of 5. The limits bound a hang, not the speed.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
}));
