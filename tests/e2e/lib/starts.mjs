// Starts of the program itself, without a driver, and what they print: for the tests of one
// running copy per data folder.
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const BINARY = process.env.QW_BINARY;
export const dataFolder = (home) => join(home, "data", "app.quillowind.desktop");

export const SHOWN = {
  en: "Quillowind is already running; its window is shown.\n",
  zh: "澜笺已在运行，已显示它的窗口。\n",
};

// Starts the program itself (no driver) and resolves when it ends, or after `limit` ms, when it
// is ended and `code` is null: { code, stdout, stderr }.
export function run(args, env, { limit = 15000 } = {}) {
  const child = spawn(BINARY, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      resolve({ code: null, stdout, stderr });
    }, limit);
    child.on("close", (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

export function freshHome() {
  return mkdtempSync(join(tmpdir(), "quillowind-e2e-"));
}

