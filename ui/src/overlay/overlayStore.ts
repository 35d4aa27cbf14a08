// What the overlay's page knows: the dictation's stage and level and the
// language of its one word. The overlay runs all day in a window of its own,
// so it holds none of the main window's data (history, account, plans).
import { create } from "zustand";
import { Api, Events } from "../api";
import { listen } from "../bridge";
import { browserLanguages, detectLocale } from "../locale";
import { withRecordingStart } from "./elapsed";
import { applyAppearance } from "../theme";
import type { Locale, Status } from "../types";

export interface OverlayState {
  status: Status;
  level: number;
  locale: Locale;
  /** The program quits once the dictation under way is kept; it ends next. */
  quitting: boolean;
}

export function initialOverlayState(): OverlayState {
  return {
    status: { stage: "idle", message: null, code: null },
    level: 0,
    locale: detectLocale(browserLanguages()),
    quitting: false,
  };
}

export const useOverlayStore = create<OverlayState>()(initialOverlayState);

/**
 * Follows the status, level, quit and settings events and reads the current status
 * and settings. Listens before it reads: an event that lands while the reads
 * are under way is newer than their answer. Returns the function that stops
 * listening.
 */
export function startOverlay(): () => void {
  let statusHeard = false;
  // Numbers the reads of the settings, so that an answer overtaken by a newer
  // read is dropped.
  let settingsReads = 0;
  const applySettings = async () => {
    const mine = ++settingsReads;
    const [settings, system] = await Promise.all([
      Api.getSettings(),
      Api.systemLanguage(),
    ]);
    if (mine !== settingsReads) return;
    useOverlayStore.setState({ locale: applyAppearance(settings, system) });
  };
  const stops = [
    listen<Status>(Events.status, (status) => {
      statusHeard = true;
      useOverlayStore.setState({ status });
    }),
    listen<number>(Events.level, (level) => useOverlayStore.setState({ level })),
    listen<boolean>(Events.quitting, () =>
      useOverlayStore.setState({ quitting: true }),
    ),
    listen<string>(Events.dataChanged, (area) => {
      if (area === "settings") void applySettings().catch(() => {});
    }),
  ];
  Api.status()
    .then((status) => {
      if (!statusHeard) {
        useOverlayStore.setState({ status: withRecordingStart(status) });
      }
    })
    .catch((error: unknown) => console.error("could not read the status:", error));
  applySettings().catch((error: unknown) =>
    console.error("could not read the settings:", error),
  );
  return () => stops.forEach((stop) => stop());
}
