import { Check } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Api, paymentHosts } from "../api";
import { formatPrice, formatWords, planName } from "../locale";
import { useAppStore, useTexts } from "../store";
import type { JsonObject } from "../types";
import { Button } from "../widgets/Button";
import { Spinner } from "../widgets/Spinner";
import { frameablePayUrl } from "./frameable";
import type { Offers } from "./picker";

/** Time between two looks at a pending order, and before a failed look is tried again. */
export const POLL_MS = 2000;

const FRAME_SANDBOX = "allow-scripts allow-same-origin allow-forms";

export interface PaymentViewProps {
  order: JsonObject;
  offers: Offers;
  onBack: () => void;
  onDone: () => void;
}

/**
 * The payment service's page for an order, followed until the order is paid
 * or closed. Leaving the view stops the following.
 */
export function PaymentView({ order: placed, offers, onBack, onDone }: PaymentViewProps) {
  const t = useTexts();
  const locale = useAppStore((state) => state.locale);
  const [order, setOrder] = useState<JsonObject>(placed);
  // Numbers the polls: an answer that a newer poll (or leaving) overtook is dropped.
  const polls = useRef(0);

  useEffect(() => {
    if (order.status !== "pending" || typeof order.id !== "string") return;
    const id = order.id;
    const poll = ++polls.current;
    const timer = setTimeout(() => {
      Api.order(id).then(
        (answer) => {
          if (poll !== polls.current) return;
          setOrder(answer !== null && typeof answer === "object" ? answer : { ...order });
        },
        // A copy is a new state, which arms the next poll.
        () => {
          if (poll === polls.current) setOrder({ ...order });
        },
      );
    }, POLL_MS);
    return () => {
      clearTimeout(timer);
      polls.current++;
    };
  }, [order]);

  const packs = typeof order.packs === "number" ? order.packs : 1;
  const words = (offers.topup?.words ?? 0) * packs;
  const plan = offers.plans.find((offer) => offer.id === order.plan_id) ?? null;
  const planText = plan ? planName(t, plan.id, plan.name) : null;
  const amount = typeof order.amount_fen === "number" ? order.amount_fen : 0;

  if (order.status === "paid") {
    return (
      <div data-part="payment" data-status="paid" className="flex flex-col items-center gap-3 pt-4 text-center">
        <span className="flex size-10 items-center justify-center rounded-full bg-primary text-primary-foreground">
          <Check className="size-5" />
        </span>
        <h2 className="m-0 text-[15px] font-medium">{t.plans.paid}</h2>
        <p className="m-0 text-[13px] text-muted-foreground">
          {planText !== null
            ? t.plans.planActive(planText)
            : t.plans.wordsAdded(formatWords(words, locale))}
        </p>
        <div className="mt-3 flex w-full justify-end">
          <Button onClick={onDone}>{t.common.done}</Button>
        </div>
      </div>
    );
  }

  const pending = order.status === "pending";
  const framed = frameablePayUrl(order.pay_url, paymentHosts()) ? order.pay_url : null;
  const cycle = order.cycle === "yearly" ? "yearly" : "monthly";
  return (
    <div data-part="payment" data-status={pending ? "pending" : "closed"} className="flex flex-col items-center gap-3 text-center">
      <h2 className="m-0 text-lg font-semibold">{t.plans.scanTitle}</h2>
      <p className="m-0 text-[13px] text-muted-foreground">{t.plans.scanBody(formatPrice(amount, locale))}</p>
      <div className="rounded-xl bg-white p-3">
        {framed !== null ? (
          <iframe
            src={framed}
            title={t.plans.qrLabel}
            sandbox={FRAME_SANDBOX}
            width={200}
            height={200}
            scrolling="no"
            className="block size-[200px] border-0"
          />
        ) : (
          <div data-part="empty-frame" className="size-[200px]" />
        )}
      </div>
      <p className="m-0 text-[12px] text-muted-foreground">
        {planText !== null
          ? t.plans.orderPlan(planText, cycle)
          : t.plans.orderTopup(formatWords(words, locale))}
      </p>
      <p role="status" className="m-0 flex items-center gap-2 text-[13px]">
        {pending ? (
          <>
            <Spinner />
            {t.plans.waiting}
          </>
        ) : (
          t.plans.closed
        )}
      </p>
      <div className="mt-1 flex w-full justify-end">
        <Button variant="outline" onClick={onBack}>
          {t.common.back}
        </Button>
      </div>
    </div>
  );
}
