import { formatWords } from "../locale";
import { useAppStore, useBuiltinDefault, useTexts } from "../store";
import type { Catalogue } from "../types";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import { planName } from "../locale";
import {
  isFree,
  planEnding,
  planLabel,
  shortDate,
  type AccountInfo,
  type Ending,
} from "./record";
import { useAccountInfo } from "./useAccount";

/** Days before a plan's end that the card starts offering a renewal. */
export const CARD_ENDING_DAYS = 10;

// On the card a count never breaks across lines.
const unbroken = (text: string) => text.replaceAll(" ", "\u00a0");

export interface CardOffer {
  free: boolean;
  out: boolean;
  ending: Ending | null;
  /** Monthly words of the plan; null is unlimited. */
  quota: number | null;
  /** Words left, packs included. */
  left: number;
}

/** What the card offers for an account, or null when it has nothing to say. */
export function cardOffer(info: AccountInfo, now: number = Date.now()): CardOffer | null {
  const free = isFree(info);
  const quota = info.monthlyWords;
  const left = info.remainingWords + info.topupWords;
  const out = quota !== null && left <= 0;
  const ending = out ? null : planEnding(info, CARD_ENDING_DAYS, now);
  if (!free && !out && ending === null) return null;
  return { free, out, ending, quota, left };
}

interface CataloguePlan {
  id: string;
  name: string;
  monthlyWords: number | null;
}

/** The catalogue's plans in its order, each read defensively. */
export function cataloguePlans(catalogue: Catalogue | null): CataloguePlan[] {
  const list = catalogue?.plans;
  if (!Array.isArray(list)) return [];
  return list.flatMap((plan: unknown) => {
    if (plan === null || typeof plan !== "object") return [];
    const record = plan as Record<string, unknown>;
    if (typeof record.id !== "string") return [];
    const words = record.monthly_words;
    return [
      {
        id: record.id,
        name: typeof record.name === "string" ? record.name : record.id,
        monthlyWords: typeof words === "number" && Number.isFinite(words) ? words : null,
      },
    ];
  });
}

/** The plan after the account's own in the catalogue (the first when its own is not listed). */
export function nextPlan(catalogue: Catalogue | null, planId: string): CataloguePlan | null {
  const plans = cataloguePlans(catalogue);
  const at = plans.findIndex((plan) => plan.id === planId);
  return plans[at + 1] ?? null;
}

/** What the upgrade card offers now, with the account it is for; null when it does not show. */
function useShownOffer(): { info: AccountInfo; offer: CardOffer } | null {
  const builtin = useBuiltinDefault();
  const info = useAccountInfo();
  if (!builtin || info === null) return null;
  const offer = cardOffer(info);
  return offer === null ? null : { info, offer };
}

/** Whether the start page shows the upgrade card now. */
export function useCardOffered(): boolean {
  return useShownOffer() !== null;
}

/** The start page's nudge to upgrade or renew, shown only when there is a reason. */
export function UpgradeCard({ compact = false }: { compact?: boolean }) {
  const t = useTexts();
  const locale = useAppStore((state) => state.locale);
  const catalogue = useAppStore((state) => state.catalogue);
  const openPlans = useAppStore((state) => state.openPlans);
  const shown = useShownOffer();
  if (shown === null) return null;
  const { info, offer } = shown;
  const { out, ending, quota, left } = offer;
  const plan = planLabel(t, info);
  const words = (n: number) => unbroken(formatWords(n, locale));

  let status: string | null = null;
  if (out) status = t.upgradeCard.usedUp(shortDate(info.periodEnd, locale));
  else if (ending) status = t.upgradeCard.daysLeft(ending.daysLeft);
  else if (quota !== null) status = t.upgradeCard.left(words(left), words(quota));

  let line: string;
  if (ending) line = t.upgradeCard.renew;
  else {
    const next = nextPlan(catalogue, info.planId);
    const name = next && planName(t, next.id, next.name);
    line =
      next === null || name === null
        ? t.upgradeCard.offerAny
        : next.monthlyWords === null
          ? t.upgradeCard.offerUnlimited(name)
          : t.upgradeCard.offer(name, words(next.monthlyWords));
  }
  const detail = ending
    ? quota === null
      ? plan
      : t.upgradeCard.renewDetail(plan, words(quota))
    : offer.free
      ? null
      : t.upgradeCard.credit;
  const used = quota === null || quota === 0 ? 0 : Math.min(1, Math.max(0, (quota - left) / quota));

  return (
    <div
      data-part="upgrade-card"
      className={cn(
        "flex flex-col gap-2 rounded-xl border bg-card p-3 text-card-foreground shadow-sm",
        compact ? "w-[250px]" : "w-[340px]",
        out && "border-destructive/50",
      )}
    >
      <div className="flex items-baseline gap-2">
        <span className="text-[13px] font-semibold">{plan}</span>
        {status !== null && (
          <span
            data-part="card-status"
            className={cn("ml-auto text-[12px] text-muted-foreground", out && "text-destructive")}
          >
            {status}
          </span>
        )}
      </div>
      {quota !== null && (
        <div className="h-1.5 overflow-hidden rounded-full bg-muted">
          <div
            data-part="card-bar"
            className={cn("h-full rounded-full", out ? "bg-destructive" : "bg-foreground")}
            style={{ width: `${used * 100}%` }}
          />
        </div>
      )}
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <p className="m-0 text-[13px]">{line}</p>
          {detail !== null && <p className="m-0 text-[11px] text-muted-foreground">{detail}</p>}
        </div>
        <Button size="sm" onClick={() => void openPlans(ending ? "renew" : null)}>
          {ending ? t.expiry.renew : t.upgradeCard.upgrade}
        </Button>
      </div>
    </div>
  );
}
