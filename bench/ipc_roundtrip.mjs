// Times a small command round trip from the page: fetch to the ipc: transport, dispatch on the
// main thread, JSON reply. The page's clock is coarse (WebKit rounds performance.now() to the
// millisecond), so calls are timed in blocks of sequential calls and each block's mean is one
// sample; the median and spread are over those samples.
import { startApp } from "../tests/e2e/lib/harness.mjs";

const BLOCKS = Number(process.env.QW_BENCH_BLOCKS ?? 200);
const BLOCK = 20;
const app = await startApp({ LANG: "en_US.UTF-8" });
try {
  await app.inWindow("main");
  const times = await app.driver.executeAsyncScript(
    `const [blocks, block, done] = arguments;
     const body = new TextEncoder().encode("{}");
     const once = () => fetch("ipc://localhost/current_status", {
       method: "POST", headers: { "Content-Type": "application/json" }, body,
     }).then((r) => r.json());
     (async () => {
       for (let i = 0; i < 50; i++) await once();  // warm-up
       const out = [];
       for (let b = 0; b < blocks; b++) {
         const t0 = performance.now();
         for (let i = 0; i < block; i++) await once();
         out.push((performance.now() - t0) / block);
       }
       done(out);
     })().catch((e) => done(String(e)));`,
    BLOCKS,
    BLOCK,
  );
  if (!Array.isArray(times)) throw new Error(times);
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(`ipc round trip (current_status), ${times.length} blocks of ${BLOCK} calls`);
  console.log(`  median ${at(0.5).toFixed(3)} ms`);
  console.log(`  p90    ${at(0.9).toFixed(3)} ms`);
  console.log(`  p99    ${at(0.99).toFixed(3)} ms`);
  console.log(`  min    ${times[0].toFixed(3)} ms, max ${times[times.length - 1].toFixed(3)} ms`);
} finally {
  await app.quit();
}
