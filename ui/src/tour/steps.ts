import type { Texts } from "../texts";
import type { Side } from "./placement";

export interface TourStep {
  title: string;
  body: string;
  /** The `data-tour` value of the element the step points at. */
  target: string | null;
  side: Side;
  pad: number;
}

/**
 * The tour's steps. The sign-in step is there only for a user of the
 * built-in service whom the page knows to be signed out. The first body
 * keeps "{keys}" for the key caps; a shortcut the back end could not register
 * (`shortcutTaken`) is not offered for pressing, since pressing it does nothing,
 * and the last step says so too, or that there is none (`noShortcut`).
 */
export function tourSteps(
  t: Texts,
  pushToTalk: boolean,
  signInStep: boolean,
  shortcutTaken = false,
  noShortcut = false,
): TourStep[] {
  const tt = t.tour;
  const steps: (TourStep | false)[] = [
    {
      title: tt.keysTitle,
      body: shortcutTaken ? tt.keysTaken : pushToTalk ? tt.keysHold : tt.keysPress,
      target: "keys",
      side: "below",
      pad: 8,
    },
    signInStep && {
      title: tt.signInTitle,
      body: tt.signInBody,
      target: "account",
      side: "left",
      pad: 8,
    },
    { title: tt.tryTitle, body: tt.tryBody, target: "try", side: "below", pad: 8 },
    {
      title: tt.historyTitle,
      body: tt.historyBody,
      target: "dock-history",
      side: "above",
      pad: 4,
    },
    {
      title: tt.settingsTitle,
      body: tt.settingsBody,
      target: "dock-settings",
      side: "above",
      pad: 4,
    },
    // A Linux desktop may have no tray: the text says how to come back either way. It
    // promises that the shortcut works only while there is one that does.
    {
      title: tt.stayTitle,
      body: noShortcut ? tt.stayNoKeys : shortcutTaken ? tt.stayTaken : tt.stayOther,
      target: null,
      side: "centred",
      pad: 0,
    },
  ];
  return steps.filter((step): step is TourStep => step !== false);
}
