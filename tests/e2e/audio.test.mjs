// The microphone list as the page sees it, from the private audio server that scripts/e2e
// starts (scripts/audio-server): its virtual microphone "vmic" is the default source.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/harness.mjs";

test("audio_devices lists the virtual microphone as the default", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());

  const reply = await app.call("main", "audio_devices");
  assert.equal(reply.status, 200, reply.text);
  assert.match(reply.type, /^application\/json/);
  const devices = JSON.parse(reply.text);
  for (const device of devices) {
    assert.deepEqual(Object.keys(device), ["id", "name", "isDefault"]);
    // A monitor records what is played, not what is said: it is never offered.
    assert.ok(!device.id.endsWith(".monitor"), device.id);
  }
  assert.deepEqual(
    devices.find((d) => d.id === "pulse:vmic"),
    { id: "pulse:vmic", name: "Virtual microphone", isDefault: true },
    reply.text,
  );
  assert.equal(devices.filter((d) => d.isDefault).length, 1, reply.text);
});
