import { Check, Minus, Plus } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { isFree, longDate, planLabel, type AccountInfo } from "../account/record";
import { formatPrice, formatWords, planName } from "../locale";
import { useAppStore, useTexts } from "../store";
import type { JsonObject } from "../types";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import { Spinner } from "../widgets/Spinner";
import { Switch } from "../widgets/Switch";
import { InfoTip } from "../widgets/Tooltip";
import {
  explain,
  initialSelection,
  orderFor,
  priceFor,
  readQuote,
  sellsTopup,
  yearlySaving,
  type Cycle,
  type Offers,
  type Quote,
  type Selection,
} from "./picker";

function Option({
  checked,
  onChoose,
  children,
}: {
  checked: boolean;
  onChoose: () => void;
  children: ReactNode;
}) {
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === " " || event.key === "Enter") {
      event.preventDefault();
      onChoose();
    }
  };
  return (
    <div
      role="radio"
      aria-checked={checked}
      tabIndex={0}
      onClick={onChoose}
      onKeyDown={onKey}
      className={cn(
        "flex cursor-pointer items-center gap-3 px-4 py-3 outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:ring-inset",
        checked && "bg-primary/10",
      )}
    >
      <span
        aria-hidden="true"
        className={cn(
          "flex size-4 shrink-0 items-center justify-center rounded-full border",
          checked ? "border-primary bg-primary text-primary-foreground" : "border-input",
        )}
      >
        {checked && <Check className="size-3" strokeWidth={3} />}
      </span>
      {children}
    </div>
  );
}

export interface PlanPickerProps {
  offers: Offers;
  account: AccountInfo;
  renew: boolean;
  onOrder: (order: JsonObject) => void;
  onCancel: () => void;
}

/** Choose a plan and cycle, or extra words, and see what it costs. */
export function PlanPicker({ offers, account, renew, onOrder, onCancel }: PlanPickerProps) {
  const t = useTexts();
  const locale = useAppStore((state) => state.locale);
  const [cycle, setCycle] = useState<Cycle>("yearly");
  const [packs, setPacks] = useState(1);
  const [selection, setSelection] = useState<Selection | null>(() =>
    initialSelection(offers, account, renew),
  );
  const [busy, setBusy] = useState(false);
  const [kept, setKept] = useState<{ key: string; quote: Quote } | null>(null);
  // Numbers every quote request: only the answer to the newest one is kept.
  const quotes = useRef(0);

  const paid = !isFree(account);
  const topup = sellsTopup(offers, account) ? offers.topup : null;
  const selectedPlan =
    selection?.kind === "plan" ? (offers.plans.find((plan) => plan.id === selection.id) ?? null) : null;
  const quoteKey = paid && selectedPlan ? `${selectedPlan.id}/${cycle}` : null;

  useEffect(() => {
    const request = ++quotes.current;
    if (quoteKey === null || selectedPlan === null) return;
    Api.quote({ kind: "plan", plan_id: selectedPlan.id, cycle })
      .then((answer) => {
        const quote = answer && typeof answer === "object" ? readQuote(answer) : null;
        if (request === quotes.current && quote !== null) setKept({ key: quoteKey, quote });
      })
      .catch(() => {
        // The plan stays unpriced; the user can pick another.
      });
    // The key names the plan and the cycle; a reloaded catalogue's new plan
    // object for the same pair asks nothing new.
  }, [quoteKey]);

  const quote = quoteKey !== null && kept?.key === quoteKey ? kept.quote : null;
  const waitingForQuote = quoteKey !== null && quote === null;
  const amount =
    selection?.kind === "topup"
      ? (topup?.price ?? 0) * packs
      : quote !== null
        ? quote.amount
        : selectedPlan
          ? priceFor(selectedPlan, cycle)
          : 0;
  const saving = yearlySaving(offers.plans);
  const price = (fen: number) => formatPrice(fen, locale);
  const words = (n: number) => formatWords(n, locale);
  const current = planLabel(t, account);

  let explanation: string | null = null;
  if (quote !== null && selectedPlan !== null) {
    const next = planName(t, selectedPlan.id, selectedPlan.name);
    const e = explain(quote, selectedPlan.id, account);
    const date = (value: string | null) => longDate(value, locale);
    switch (e.kind) {
      case "extend":
        explanation = t.plans.explainExtend(current, date(e.date), cycle);
        if (e.noWords) explanation += " " + t.plans.extendNoWords(date(account.periodEnd));
        break;
      case "downgrade":
        explanation = t.plans.explainDowngrade(next, current, date(e.date));
        break;
      case "covered":
        explanation = t.plans.explainCovered(current, next, date(e.date));
        break;
      case "upgrade":
        explanation = t.plans.explainUpgrade(next, price(e.credit), current, price(e.amount));
        break;
      case "upgradeNoCredit":
        explanation = t.plans.explainUpgradeNoCredit(next, current);
        break;
    }
  }

  const pay = async () => {
    if (selection === null || busy || waitingForQuote) return;
    setBusy(true);
    try {
      onOrder(await Api.createOrder(orderFor(selection, cycle, packs)));
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const stepPacks = (next: number) => {
    setPacks(next);
    setSelection({ kind: "topup" });
  };

  return (
    <div className="flex flex-col gap-4">
      <div>
        <div className="flex items-center gap-1.5">
          <h2 className="m-0 text-lg font-semibold">{t.plans.title}</h2>
          <InfoTip label={t.plans.rulesLabel} lines={t.plans.rules} />
        </div>
        <p className="m-0 mt-1 text-[13px] text-muted-foreground">{t.plans.description}</p>
      </div>
      <div className="flex items-center justify-end gap-2 text-[13px]">
        <button
          type="button"
          className={cn("cursor-pointer", cycle === "monthly" ? "text-foreground" : "text-muted-foreground")}
          onClick={() => setCycle("monthly")}
        >
          {t.plans.monthly}
        </button>
        <Switch
          aria-label={t.plans.yearly}
          checked={cycle === "yearly"}
          onCheckedChange={(on) => setCycle(on ? "yearly" : "monthly")}
        />
        <button
          type="button"
          className={cn("cursor-pointer", cycle === "yearly" ? "text-foreground" : "text-muted-foreground")}
          onClick={() => setCycle("yearly")}
        >
          {t.plans.yearly}
        </button>
        {saving > 0 && (
          <span data-part="saving" className="rounded-full bg-primary/25 px-2 py-0.5 text-[11px]">
            {t.plans.yearlySave(saving)}
          </span>
        )}
      </div>
      <div role="radiogroup" aria-label={t.plans.title} className="divide-y overflow-hidden rounded-lg border">
        {offers.plans.map((plan) => (
          <Option
            key={plan.id}
            checked={selection?.kind === "plan" && selection.id === plan.id}
            onChoose={() => setSelection({ kind: "plan", id: plan.id })}
          >
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-2 text-[13px] font-medium">
                {planName(t, plan.id, plan.name)}
                {plan.id === account.planId && (
                  <span className="rounded-full border px-1.5 text-[10px] font-normal text-muted-foreground">
                    {t.plans.current}
                  </span>
                )}
              </div>
              <div className="text-[12px] text-muted-foreground">
                {plan.monthlyWords === null
                  ? t.plans.unlimitedWords
                  : t.plans.wordsAMonth(words(plan.monthlyWords))}
              </div>
            </div>
            <div className="text-right">
              <div className="text-[13px] font-medium">
                {price(priceFor(plan, cycle))}{" "}
                <span className="text-[11px] font-normal text-muted-foreground">
                  {cycle === "yearly" ? t.plans.perYearShort : t.plans.perMonthShort}
                </span>
              </div>
              {cycle === "yearly" && (
                <div className="text-[11px] text-muted-foreground">
                  {t.plans.equivalentBefore}
                  <s>{price(plan.monthlyPrice)}</s>{" "}
                  <span className="font-medium text-foreground">
                    {price(Math.round(plan.yearlyPrice / 12))}
                  </span>
                  {t.plans.equivalentAfter}
                </div>
              )}
            </div>
          </Option>
        ))}
      </div>
      {topup !== null && (
        <div className="flex flex-col gap-1.5">
          <div className="flex items-center gap-1 text-[12px] text-muted-foreground">
            {t.plans.extraWords}
            <InfoTip label={t.plans.topupRulesLabel} lines={t.plans.topupRules} />
          </div>
          <div role="radiogroup" aria-label={t.plans.extraWords} className="overflow-hidden rounded-lg border">
            <Option checked={selection?.kind === "topup"} onChoose={() => setSelection({ kind: "topup" })}>
              <span data-part="pack-words" className="flex-1 text-[13px] font-medium">
                {words(topup.words * packs)}
              </span>
              <span
                className="flex items-center gap-2"
                onClick={(event) => event.stopPropagation()}
                onKeyDown={(event) => event.stopPropagation()}
              >
                <Button
                  variant="outline"
                  size="icon-sm"
                  className="size-7"
                  aria-label={t.plans.fewerPacks}
                  disabled={packs <= 1}
                  onClick={() => stepPacks(Math.max(1, packs - 1))}
                >
                  <Minus />
                </Button>
                <span data-part="packs" className="w-6 text-center font-mono text-[13px]">
                  {packs}
                </span>
                <Button
                  variant="outline"
                  size="icon-sm"
                  className="size-7"
                  aria-label={t.plans.morePacks}
                  disabled={packs >= topup.maxPacks}
                  onClick={() => stepPacks(Math.min(topup.maxPacks, packs + 1))}
                >
                  <Plus />
                </Button>
              </span>
              <span data-part="pack-price" className="w-16 text-right text-[13px]">
                {price(topup.price * packs)}
              </span>
            </Option>
          </div>
        </div>
      )}
      {paid && (
        <p data-part="explanation" className="m-0 min-h-8 text-[12px] text-muted-foreground">
          {explanation}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <Button variant="outline" onClick={onCancel}>
          {t.common.cancel}
        </Button>
        <Button
          data-part="pay"
          disabled={busy || waitingForQuote || selection === null}
          onClick={() => void pay()}
        >
          {(busy || waitingForQuote) && <Spinner />}
          {quote !== null && quote.amount === 0 ? t.plans.switchCovered : t.plans.pay(price(amount))}
        </Button>
      </div>
    </div>
  );
}
