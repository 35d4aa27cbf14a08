import { useAppStore, useBuiltinDefault, useTexts } from "../store";
import { Button } from "../widgets/Button";
import { planName } from "../locale";
import { Row } from "../widgets/SettingsLayout";
import { isFree, longDate, planEnding, planLabel, shortDate, type AccountInfo } from "./record";
import { MENU_ENDING_DAYS } from "./AccountMenu";
import { formatWords } from "../locale";
import type { Texts } from "../texts";
import type { Locale } from "../types";
import { useAccountInfo } from "./useAccount";

/** The hint under the word row: when words reset, packs, the plan's end, what follows. */
export function wordsHint(t: Texts, info: AccountInfo, locale: Locale): string {
  const sentences = [t.account.resets(shortDate(info.periodEnd, locale))];
  if (info.topupWords > 0) sentences.push(t.account.topup(formatWords(info.topupWords, locale)));
  if (info.planEndsAt !== null) sentences.push(t.account.planUntil(longDate(info.planEndsAt, locale)));
  if (info.nextPlanId !== null && info.nextPlanStartsAt !== null) {
    const next = planName(t, info.nextPlanId, info.nextPlanName ?? info.nextPlanId);
    sentences.push(t.account.nextPlan(next, longDate(info.nextPlanStartsAt, locale)));
  }
  return sentences.join(locale === "zh" ? "" : " ");
}

/** The plan and the month's words, first in the dictation settings. */
export function PlanRows() {
  const t = useTexts();
  const locale = useAppStore((state) => state.locale);
  const openPlans = useAppStore((state) => state.openPlans);
  const builtin = useBuiltinDefault();
  const info = useAccountInfo();
  if (!builtin || info === null) return null;
  const ending = planEnding(info, MENU_ENDING_DAYS);
  const numbers = (n: number) => n.toLocaleString(locale === "zh" ? "zh-CN" : "en");
  return (
    <>
      <Row label={planLabel(t, info)}>
        <Button
          size="sm"
          variant={ending || isFree(info) ? "default" : "outline"}
          onClick={() => void openPlans(ending ? "renew" : null)}
        >
          {ending ? t.expiry.renew : isFree(info) ? t.account.upgrade : t.account.manage}
        </Button>
      </Row>
      <Row label={t.account.wordsThisMonth} hint={wordsHint(t, info, locale)}>
        <span className="text-[13px] tabular-nums">
          {info.monthlyWords === null
            ? t.account.unlimited
            : t.account.leftOf(numbers(info.remainingWords), numbers(info.monthlyWords))}
        </span>
      </Row>
    </>
  );
}
