import { useEffect } from "react";
import { toast } from "sonner";
import { useAppStore, useBuiltinDefault, useTexts } from "../store";
import { MENU_ENDING_DAYS } from "./AccountMenu";
import { planEnding, planLabel } from "./record";
import { useAccountInfo } from "./useAccount";

/** Remembers, per plan end, that the reminder was shown on this computer. */
export const REMINDED_KEY = "quillowind.expiry-reminded:";
const TOAST_MS = 12_000;

function firstTime(key: string): boolean {
  try {
    if (localStorage.getItem(key) !== null) return false;
    localStorage.setItem(key, "1");
  } catch {
    // Without storage the reminder may come again; better than never.
  }
  return true;
}

/** A toast once per plan end, a few days before a paid plan runs out. */
export function ExpiryReminder() {
  const t = useTexts();
  const builtin = useBuiltinDefault();
  const info = useAccountInfo();

  useEffect(() => {
    if (!builtin || info === null) return;
    const ending = planEnding(info, MENU_ENDING_DAYS);
    if (ending === null || !firstTime(REMINDED_KEY + ending.endsAt)) return;
    toast(t.expiry.toast(planLabel(t, info), ending.daysLeft), {
      duration: TOAST_MS,
      action: {
        label: t.expiry.renew,
        onClick: () => void useAppStore.getState().openPlans("renew"),
      },
    });
  }, [builtin, info, t]);

  return null;
}
