// The plans dialog's rules, apart from its drawing: what is chosen first,
// what the yearly cycle saves, what the Pay button asks and what the line
// under the list explains.
import type { AccountInfo } from "../account/record";
import type { Catalogue, JsonObject } from "../types";

export type Cycle = "monthly" | "yearly";

export interface PlanOffer {
  id: string;
  name: string;
  monthlyWords: number | null;
  monthlyPrice: number;
  yearlyPrice: number;
}

export interface Topup {
  words: number;
  price: number;
  maxPacks: number;
}

export interface Offers {
  plans: PlanOffer[];
  topup: Topup | null;
}

export type Selection = { kind: "plan"; id: string } | { kind: "topup" };

const number = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

/** The catalogue as the picker reads it; entries it cannot read are left out. */
export function readOffers(catalogue: Catalogue | null): Offers {
  const list = Array.isArray(catalogue?.plans) ? (catalogue.plans as unknown[]) : [];
  const plans = list.flatMap((entry): PlanOffer[] => {
    if (entry === null || typeof entry !== "object") return [];
    const plan = entry as JsonObject;
    if (typeof plan.id !== "string") return [];
    return [
      {
        id: plan.id,
        name: typeof plan.name === "string" ? plan.name : plan.id,
        monthlyWords: number(plan.monthly_words),
        monthlyPrice: number(plan.monthly_price_fen) ?? 0,
        yearlyPrice: number(plan.yearly_price_fen) ?? 0,
      },
    ];
  });
  const raw = catalogue?.topup;
  let topup: Topup | null = null;
  if (raw !== null && typeof raw === "object") {
    const pack = raw as JsonObject;
    const words = number(pack.words);
    const price = number(pack.price_fen);
    const maxPacks = number(pack.max_packs_per_order);
    if (words !== null && price !== null && maxPacks !== null && maxPacks >= 1) {
      topup = { words, price, maxPacks: Math.floor(maxPacks) };
    }
  }
  return { plans, topup };
}

/** Whether extra words are offered to this account. */
export function sellsTopup(offers: Offers, account: AccountInfo): boolean {
  return offers.topup !== null && account.planId !== "free" && account.monthlyWords !== null;
}

/** What the picker selects when it opens. */
export function initialSelection(offers: Offers, account: AccountInfo, renew: boolean): Selection | null {
  const { plans } = offers;
  const at = plans.findIndex((plan) => plan.id === account.planId);
  if (renew && at >= 0) return { kind: "plan", id: plans[at].id };
  const next = plans[at + 1];
  if (next) return { kind: "plan", id: next.id };
  if (offers.topup !== null && at >= 0 && plans[at].monthlyWords !== null) return { kind: "topup" };
  const fallback = plans[Math.max(at, 0)];
  return fallback ? { kind: "plan", id: fallback.id } : null;
}

/** Months the yearly price saves on the first plan; 0 shows no badge. */
export function yearlySaving(plans: readonly PlanOffer[]): number {
  const first = plans[0];
  if (!first || first.monthlyPrice <= 0) return 0;
  return Math.max(0, Math.floor(12 - first.yearlyPrice / first.monthlyPrice));
}

export const priceFor = (plan: PlanOffer, cycle: Cycle) =>
  cycle === "yearly" ? plan.yearlyPrice : plan.monthlyPrice;

export interface Quote {
  amount: number;
  credit: number;
  startsAfter: boolean;
  startsAt: string | null;
  endsAt: string | null;
}

export function readQuote(value: JsonObject): Quote | null {
  const amount = number(value.amount_fen);
  if (amount === null) return null;
  return {
    amount,
    credit: number(value.credit_fen) ?? 0,
    startsAfter: value.starts === "after",
    startsAt: typeof value.starts_at === "string" ? value.starts_at : null,
    endsAt: typeof value.ends_at === "string" ? value.ends_at : null,
  };
}

/** The order request for a selection. */
export function orderFor(selection: Selection, cycle: Cycle, packs: number): JsonObject {
  return selection.kind === "plan"
    ? { kind: "plan", plan_id: selection.id, cycle }
    : { kind: "topup", packs };
}

export type Explanation =
  | { kind: "extend"; date: string | null; noWords: boolean }
  | { kind: "downgrade"; date: string | null }
  | { kind: "covered"; date: string | null }
  | { kind: "upgrade"; credit: number; amount: number }
  | { kind: "upgradeNoCredit" };

/** What the quote means for the account, for the line under the list. */
export function explain(quote: Quote, selectedId: string, account: AccountInfo): Explanation {
  if (quote.startsAfter) {
    if (selectedId !== account.planId) return { kind: "downgrade", date: quote.startsAt };
    const out =
      account.monthlyWords !== null && account.remainingWords + account.topupWords <= 0;
    return { kind: "extend", date: quote.endsAt, noWords: out };
  }
  if (quote.amount === 0) return { kind: "covered", date: quote.endsAt };
  if (quote.credit > 0) return { kind: "upgrade", credit: quote.credit, amount: quote.amount };
  return { kind: "upgradeNoCredit" };
}
