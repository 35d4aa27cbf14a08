import { useCallback, useEffect, useState } from "react";
import { Api } from "../api";
import { useAppStore } from "../store";

export interface Permissions {
  /** Whether the page may type into other apps; undefined until known. */
  accessibility: boolean | undefined;
  setAccessibility: (granted: boolean | undefined) => void;
  inputMonitoringMissing: boolean;
}

/**
 * The permission answers, asked when the view is shown, whenever the window
 * comes forward (the user may have changed something meanwhile) and when the
 * main shortcut changes.
 */
export function usePermissions(): Permissions {
  const [accessibility, setAccessibility] = useState<boolean | undefined>();
  const [inputMonitoringMissing, setInputMonitoringMissing] = useState(false);
  const mainShortcut = useAppStore((state) => state.settings?.mainShortcut);

  const ask = useCallback(() => {
    Api.accessibilityGranted().then(setAccessibility, () =>
      setAccessibility(undefined),
    );
    Api.inputMonitoringMissing().then(setInputMonitoringMissing, () =>
      setInputMonitoringMissing(false),
    );
  }, []);

  useEffect(() => {
    window.addEventListener("focus", ask);
    return () => window.removeEventListener("focus", ask);
  }, [ask]);
  useEffect(ask, [ask, mainShortcut]);

  return { accessibility, setAccessibility, inputMonitoringMissing };
}
