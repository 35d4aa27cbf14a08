import { useCallback, useEffect, useState } from "react";
import { Api } from "../api";
import { useAppStore, useTexts } from "../store";
import type { AudioDevice } from "../types";
import { Select } from "../widgets/Select";
import { useRowLabel } from "../widgets/SettingsLayout";
import { usePatch } from "./usePatch";

const DEFAULT = "default";

/** The select's value: the stored device when it is listed, else the system default. */
export function deviceValue(
  stored: string | null | undefined,
  devices: readonly AudioDevice[],
): string {
  return stored && devices.some((device) => device.id === stored)
    ? stored
    : DEFAULT;
}

/**
 * The microphone to record from. The list is read when the page opens and
 * again each time the select opens, so a microphone plugged in meanwhile is
 * there; choosing one saves it at once.
 */
export function DeviceSelect() {
  const t = useTexts();
  const stored = useAppStore((state) => state.settings?.inputDevice ?? null);
  const patch = usePatch();
  const [devices, setDevices] = useState<AudioDevice[]>([]);

  const refresh = useCallback(() => {
    Api.audioDevices().then(setDevices, () => setDevices([]));
  }, []);
  useEffect(refresh, [refresh]);

  return (
    <Select
      {...useRowLabel()}
      className="w-56"
      value={deviceValue(stored, devices)}
      items={[
        { value: DEFAULT, label: t.settings.systemDefault },
        ...devices.map((device) => ({ value: device.id, label: device.name })),
      ]}
      onOpenChange={(open) => open && refresh()}
      onValueChange={(value) =>
        patch({ inputDevice: value === DEFAULT ? null : value })
      }
    />
  );
}
