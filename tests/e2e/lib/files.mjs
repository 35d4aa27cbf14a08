// Files as a user's disk may hold them, for the tests of what the application does with its
// own files: a recording, a scratch home prepared before the first start, and a folder's files.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A recording as the application stores them: 16-bit mono at 16 kHz, one sample per element of
// `samples` (whole numbers in the 16-bit range).
export function wav16k(samples) {
  const wav = Buffer.alloc(44 + samples.length * 2);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + samples.length * 2, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(16_000, 24);
  wav.writeUInt32LE(32_000, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(samples.length * 2, 40);
  samples.forEach((sample, i) => wav.writeInt16LE(sample, 44 + i * 2));
  return wav;
}

// Half a second of silence.
export function silentWav() {
  return wav16k(new Int16Array(8_000));
}

// A scratch home whose data folder exists before the application first starts.
export function homeWithDataFolder() {
  const home = mkdtempSync(join(tmpdir(), "quillowind-e2e-"));
  const data = join(home, "data", "app.quillowind.desktop");
  mkdirSync(data, { recursive: true, mode: 0o700 });
  return { home, data };
}

// Every file under `dir`, by its path below `dir`, with its bytes. A running copy's socket
// beside its lock has no bytes to read (opening it fails), so only regular files are listed.
export function filesUnder(dir, below = "") {
  const out = {};
  for (const entry of readdirSync(join(dir, below), { withFileTypes: true })) {
    const path = join(below, entry.name);
    if (entry.isDirectory()) Object.assign(out, filesUnder(dir, path));
    else if (entry.isFile()) out[path] = readFileSync(join(dir, path));
  }
  return out;
}
