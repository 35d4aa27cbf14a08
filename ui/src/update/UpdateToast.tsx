// The persistent notice of a downloaded update, with its Restart action. One
// id for every notice, so a second one replaces the first instead of stacking.
import { useEffect } from "react";
import { toast } from "sonner";
import { Api, Events } from "../api";
import { listen } from "../bridge";
import { useAppStore } from "../store";
import { texts } from "../texts";

export const UPDATE_TOAST_ID = "update";

export function UpdateToast() {
  const locale = useAppStore((state) => state.locale);

  // Runs again when the language changes: the notice is shown again in it.
  useEffect(() => {
    let live = true;
    const show = (version: string) => {
      const t = texts[locale];
      toast(t.update.ready(version), {
        id: UPDATE_TOAST_ID,
        duration: Infinity,
        action: { label: t.update.restart, onClick: () => void Api.restartToUpdate() },
      });
    };
    Api.pendingUpdate()
      .then((pending) => {
        if (live && pending) show(pending);
      })
      .catch(() => undefined);
    const stop = listen<string>(Events.updateReady, show);
    return () => {
      live = false;
      stop();
    };
  }, [locale]);

  return null;
}
