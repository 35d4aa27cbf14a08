import { Check, ChevronDown } from "lucide-react";
import { Select } from "radix-ui";
import { useCallback, useEffect, useState } from "react";
import { Api } from "../api";
import { useAppStore, useTexts } from "../store";
import type { AudioDevice } from "../types";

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
export function DeviceSelect({ label }: { label?: string }) {
  const t = useTexts();
  const stored = useAppStore((state) => state.settings?.inputDevice ?? null);
  const patchSettings = useAppStore((state) => state.patchSettings);
  const [devices, setDevices] = useState<AudioDevice[]>([]);

  const refresh = useCallback(() => {
    Api.audioDevices().then(setDevices, () => setDevices([]));
  }, []);
  useEffect(refresh, [refresh]);

  const choose = (value: string) =>
    void patchSettings({ inputDevice: value === DEFAULT ? null : value }).catch(
      () => {},
    );

  return (
    <Select.Root
      value={deviceValue(stored, devices)}
      onValueChange={choose}
      onOpenChange={(open) => open && refresh()}
    >
      <Select.Trigger
        aria-label={label}
        className="flex h-9 w-56 cursor-pointer items-center justify-between gap-2 rounded-md border border-input bg-background px-3 text-[13px] shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
      >
        <span className="truncate">
          <Select.Value />
        </span>
        <Select.Icon>
          <ChevronDown className="size-4 text-muted-foreground" />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content
          position="popper"
          sideOffset={4}
          className="z-50 max-h-72 w-56 overflow-hidden rounded-md border bg-popover text-popover-foreground shadow-md"
        >
          <Select.Viewport className="p-1">
            {[{ id: DEFAULT, name: t.settings.systemDefault }, ...devices].map(
              (device) => (
                <Select.Item
                  key={device.id}
                  value={device.id}
                  className="relative flex cursor-pointer items-center rounded-sm py-1.5 pr-8 pl-2 text-[13px] outline-none select-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground"
                >
                  <Select.ItemText>{device.name}</Select.ItemText>
                  <Select.ItemIndicator className="absolute right-2 inline-flex">
                    <Check className="size-4" />
                  </Select.ItemIndicator>
                </Select.Item>
              ),
            )}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}
