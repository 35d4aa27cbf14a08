// Reads a PNG file into RGBA pixels, enough for the pictures the application makes (8-bit
// grey, RGB or RGBA, optionally with alpha, not interlaced), so a test can look inside them.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync, inflateSync } from "node:zlib";

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Resolves with { width, height, pixel(x, y) -> [r, g, b, a] }; throws on anything it cannot read.
export function decodePng(bytes) {
  if (!bytes.subarray(0, 8).equals(SIGNATURE))
    throw new Error("not a PNG file");
  let offset = 8;
  let header = null;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("latin1", offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colour: body[9],
        interlace: body[12],
      };
    } else if (type === "IDAT") data.push(body);
    else if (type === "IEND") break;
    offset += 12 + length;
  }
  if (!header) throw new Error("no IHDR chunk");
  const { width, height, depth, colour, interlace } = header;
  const channels = CHANNELS[colour];
  if (depth !== 8 || !channels || interlace !== 0) {
    throw new Error(
      `unsupported PNG: depth ${depth}, colour type ${colour}, interlace ${interlace}`,
    );
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? out[y * stride + i - channels] : 0;
      const up = y > 0 ? out[(y - 1) * stride + i] : 0;
      const corner =
        y > 0 && i >= channels ? out[(y - 1) * stride + i - channels] : 0;
      const predictor = [
        0,
        left,
        up,
        (left + up) >> 1,
        paeth(left, up, corner),
      ][filter];
      if (predictor === undefined)
        throw new Error(`unknown filter ${filter} on row ${y}`);
      out[y * stride + i] = (line[i] + predictor) & 0xff;
    }
  }
  const pixel = (x, y) => {
    const at = y * stride + x * channels;
    const p = [...out.subarray(at, at + channels)];
    if (channels === 1) return [p[0], p[0], p[0], 255];
    if (channels === 2) return [p[0], p[0], p[0], p[1]];
    if (channels === 3) return [...p, 255];
    return p;
  };
  return { width, height, pixel };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(body.length);
  const typed = Buffer.concat([Buffer.from(type, "latin1"), body]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

// The PNG file of a picture with `width`, `height` and `pixel(x, y)` (RGBA), so that what the X
// server showed can be saved for people to look at.
export function encodePng({ width, height, pixel }) {
  const stride = width * 4 + 1;
  const raw = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) raw.set(pixel(x, y), y * stride + 1 + x * 4);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6;
  return Buffer.concat([
    SIGNATURE,
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// How many pixels of the rectangle differ from `colour` (r, g, b) by more than `tolerance`.
export function pixelsUnlike(png, [x0, y0, x1, y1], colour, tolerance = 24) {
  let count = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const p = png.pixel(x, y);
      if (p.slice(0, 3).some((v, i) => Math.abs(v - colour[i]) > tolerance))
        count++;
    }
  }
  return count;
}

// What the X server shows of window `id` (qw-xshot's PPM), with the same `pixel` as a PNG's.
// `id` "root" reads the screen with every window on it; `area` ({ x, y, width, height }) reads
// that rectangle only.
export function screenOfWindow(id, area = null) {
  const tool = process.env.QW_XSHOT;
  if (!tool) throw new Error("QW_XSHOT is not set: run the tests through scripts/e2e");
  const dir = mkdtempSync(join(tmpdir(), "quillowind-xshot-"));
  try {
    const file = join(dir, "window.ppm");
    const rect = area ? [area.x, area.y, area.width, area.height].map(String) : [];
    execFileSync(tool, [String(id), file, ...rect]);
    const bytes = readFileSync(file);
    const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.subarray(0, 32).toString("latin1"));
    if (!header) throw new Error("qw-xshot wrote no PPM");
    const [head, width, height] = [header[0].length, Number(header[1]), Number(header[2])];
    const pixel = (x, y) => {
      const at = head + (y * width + x) * 3;
      return [bytes[at], bytes[at + 1], bytes[at + 2], 255];
    };
    return { width, height, pixel };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
