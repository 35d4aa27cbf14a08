import { useCallback } from "react";
import { useAppStore } from "../store";
import type { AppSettings } from "../types";

/**
 * How a settings row changes a setting. The store shows a refused save as an
 * error toast and puts the stored value back, so a row has nothing more to
 * say about it.
 */
export function usePatch(): (patch: Partial<AppSettings>) => void {
  const patchSettings = useAppStore((state) => state.patchSettings);
  return useCallback(
    (patch) => void patchSettings(patch).catch(() => {}),
    [patchSettings],
  );
}
