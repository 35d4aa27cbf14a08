import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, deferred, framing } from "../test/fakeBridge";
import type { Account, JsonObject } from "../types";
import { POLL_MS } from "./PaymentView";
import { PlansDialog } from "./PlansDialog";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const catalogue = {
  plans: [
    { id: "basic", name: "Basic", monthly_words: 1000, monthly_price_fen: 1000, yearly_price_fen: 10000 },
    { id: "standard", name: "Standard", monthly_words: 100_000, monthly_price_fen: 2000, yearly_price_fen: 20000 },
    { id: "unlimited", name: "Unlimited", monthly_words: null, monthly_price_fen: 9000, yearly_price_fen: 90000 },
  ],
  topup: { words: 5000, price_fen: 500, max_packs_per_order: 3 },
  free_monthly_words: 2000,
};

const standard: Account = {
  plan_id: "standard",
  plan_name: "Standard",
  monthly_words: 100_000,
  remaining_words: 50_000,
  topup_words: 0,
  period_end: "2026-03-20T00:00:00Z",
  plan_ends_at: "2026-03-30T00:00:00Z",
};
const free: Account = { plan_id: "free", plan_name: "Free", monthly_words: 2000, remaining_words: 100, topup_words: 0 };

function open(account: Account, intent: "renew" | null = null) {
  useAppStore.setState({
    ...initialData(),
    ready: true,
    locale: "en",
    catalogue,
    account: { state: "ready", account },
    plansOpen: true,
    plansIntent: intent,
  });
  return render(<PlansDialog />);
}

const payButton = () => document.querySelector<HTMLButtonElement>('[data-part="pay"]')!;
const explanation = () => document.querySelector('[data-part="explanation"]')?.textContent ?? null;
const radio = (name: RegExp) => screen.getByRole("radio", { name });
const flush = () => act(async () => {});

beforeEach(() => {
  backend.reset();
  framing.hosts = ["*.pay.example"];
});

afterEach(() => vi.useRealTimers());

describe("the plan picker", () => {
  it("a free account sees list prices, no packs, no explanation, and pays without a quote", async () => {
    backend.on("account_create_order", () => ({ id: "o1", status: "pending", amount_fen: 10000, plan_id: "basic", cycle: "yearly" }));
    open(free);
    await flush();
    expect(radio(/^Basic/).getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByRole("radiogroup", { name: "Extra words" })).toBeNull();
    expect(explanation()).toBeNull();
    expect(backend.callsOf("account_quote")).toHaveLength(0);
    expect(payButton().textContent).toBe("Pay ¥100");
    expect(payButton().disabled).toBe(false);
    await act(async () => fireEvent.click(payButton()));
    expect(backend.callsOf("account_create_order")[0].args).toEqual({
      order: { kind: "plan", plan_id: "basic", cycle: "yearly" },
    });
  });

  it("focuses the chosen plan when it opens, and Escape closes", async () => {
    open(free);
    await flush();
    expect(document.activeElement).toBe(radio(/^Basic/));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(useAppStore.getState().plansOpen).toBe(false);
  });

  it.each<[string, JsonObject, Partial<Account>, string, string]>([
    [
      "a renewal that starts after the current plan",
      { amount_fen: 20000, credit_fen: 0, starts: "after", starts_at: "2026-03-30T00:00:00Z", ends_at: "2027-03-30T00:00:00Z" },
      {},
      "Adds a year to Standard. It then runs until Mar 30, 2027.",
      "Pay ¥200",
    ],
    [
      "a renewal with the words used up",
      { amount_fen: 20000, credit_fen: 0, starts: "after", starts_at: "2026-03-30T00:00:00Z", ends_at: "2027-03-30T00:00:00Z" },
      { remaining_words: null },
      "Adds a year to Standard. It then runs until Mar 30, 2027. This month's words do not come back: they reset on Mar 20, 2026. To keep going now, choose a bigger plan.",
      "Pay ¥200",
    ],
    [
      "a renewal covered by the credit",
      { amount_fen: 0, credit_fen: 20000, starts: "now", ends_at: "2027-03-30T00:00:00Z" },
      {},
      "What is left on Standard covers it, so there is nothing to pay. Standard starts today and runs until Mar 30, 2027.",
      "Switch plan",
    ],
  ])("%s", async (_, quote, extra, text, pay) => {
    backend.on("account_quote", () => quote);
    open({ ...standard, ...extra }, "renew");
    await flush();
    expect(backend.callsOf("account_quote").map((call) => call.args)).toEqual([
      { order: { kind: "plan", plan_id: "standard", cycle: "yearly" } },
    ]);
    expect(explanation()).toBe(text);
    expect(payButton().textContent).toBe(pay);
  });

  it("an upgrade explains the credit taken off", async () => {
    backend.on("account_quote", () => ({ amount_fen: 70000, credit_fen: 20000, starts: "now" }));
    open(standard);
    await flush();
    expect(radio(/^Unlimited/).getAttribute("aria-checked")).toBe("true");
    expect(explanation()).toBe("Unlimited starts today. ¥200 left on Standard is taken off, so you pay ¥700.");
  });

  it("switching the cycle quickly keeps only the quote of the last choice", async () => {
    const answers: Record<string, ReturnType<typeof deferred<JsonObject>>> = {};
    backend.on("account_quote", (args) => {
      const order = args!.order as { cycle: string };
      answers[order.cycle] = deferred<JsonObject>();
      return answers[order.cycle].promise;
    });
    open(standard, "renew");
    await flush();
    const yearlyFirst = answers.yearly;
    fireEvent.click(screen.getByRole("button", { name: "Monthly" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Yearly" }));
    await flush();
    expect(backend.callsOf("account_quote")).toHaveLength(3);
    const yearlyLast = answers.yearly;
    // The last request answers first; the two before answer late and must lose.
    await act(async () => yearlyLast.resolve({ amount_fen: 300, credit_fen: 0, starts: "now" }));
    await act(async () => answers.monthly.resolve({ amount_fen: 100, credit_fen: 0, starts: "now" }));
    await act(async () => yearlyFirst.resolve({ amount_fen: 200, credit_fen: 0, starts: "now" }));
    expect(payButton().textContent).toBe("Pay ¥3");
    expect(payButton().disabled).toBe(false);
  });

  it("waits for a quote, and a failed quote leaves the plan unpriced", async () => {
    backend.on("account_quote", () => {
      throw "unknown_plan";
    });
    open(standard);
    await flush();
    expect(payButton().disabled).toBe(true);
    fireEvent.click(radio(/^5,000 words/));
    expect(payButton().disabled).toBe(false);
  });

  it("the pack stepper stops at 1 and at the most per order; words and price follow", async () => {
    backend.on("account_quote", () => ({ amount_fen: 1, credit_fen: 0, starts: "now" }));
    open(standard);
    await flush();
    const fewer = screen.getByRole("button", { name: "Fewer packs" }) as HTMLButtonElement;
    const more = screen.getByRole("button", { name: "More packs" }) as HTMLButtonElement;
    const shown = () => [
      document.querySelector('[data-part="packs"]')!.textContent,
      document.querySelector('[data-part="pack-words"]')!.textContent,
      document.querySelector('[data-part="pack-price"]')!.textContent,
      fewer.disabled,
      more.disabled,
    ];
    expect(shown()).toEqual(["1", "5,000 words", "¥5", true, false]);
    fireEvent.click(more);
    // Stepping also chooses extra words.
    expect(screen.getByRole("radio", { name: /10,000 words/ }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(more);
    expect(shown()).toEqual(["3", "15,000 words", "¥15", false, true]);
    fireEvent.click(more);
    expect(shown()[0]).toBe("3");
    fireEvent.click(fewer);
    fireEvent.click(fewer);
    fireEvent.click(fewer);
    expect(shown()).toEqual(["1", "5,000 words", "¥5", true, false]);
    expect(payButton().textContent).toBe("Pay ¥5");
  });
});

describe("the payment view", () => {
  const pending = { id: "o1", status: "pending", amount_fen: 500, packs: 1 };

  async function placeOrder(order: JsonObject) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    backend.on("account_create_order", () => order);
    open(free);
    await flush();
    await act(async () => fireEvent.click(payButton()));
  }

  const frame = () => document.querySelector("iframe");
  const emptyBox = () => document.querySelector('[data-part="empty-frame"]');
  const tick = () => act(async () => vi.advanceTimersByTime(POLL_MS));

  it.each<[string, unknown, boolean]>([
    ["an allowed https page", "https://qr.pay.example/o1", true],
    ["no page", undefined, false],
    ["an empty page", "", false],
    ["a page off the allow-list", "https://qr.elsewhere.example/o1", false],
    ["a plain http page of an allowed host", "http://qr.pay.example/o1", false],
  ])("%s: framed %s, and polled either way", async (_, payUrl, framed) => {
    backend.on("account_order", () => ({ ...pending, pay_url: payUrl }));
    await placeOrder({ ...pending, pay_url: payUrl });
    expect(frame() !== null).toBe(framed);
    expect(emptyBox() !== null).toBe(!framed);
    if (framed) {
      expect(frame()!.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin allow-forms");
      expect(frame()!.getAttribute("title")).toBe("Alipay payment code");
    }
    await tick();
    await tick();
    expect(backend.callsOf("account_order").map((call) => call.args)).toEqual([{ id: "o1" }, { id: "o1" }]);
  });

  it("turns paid and stops polling; Done closes the dialog", async () => {
    backend.on("account_order", () => ({ ...pending, status: "paid" }));
    await placeOrder(pending);
    expect(screen.getByRole("status").textContent).toBe("Waiting for payment…");
    await tick();
    expect(screen.getByText("Paid")).toBeTruthy();
    expect(screen.getByText("5,000 words added.")).toBeTruthy();
    await tick();
    expect(backend.callsOf("account_order")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(useAppStore.getState().plansOpen).toBe(false);
  });

  it("a closed order says so and Back returns to a fresh picker", async () => {
    backend.on("account_order", () => ({ ...pending, status: "closed" }));
    await placeOrder(pending);
    await tick();
    expect(screen.getByRole("status").textContent).toBe("This payment was closed. Go back to start again.");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByRole("radiogroup", { name: "Plans" })).toBeTruthy();
  });

  it("retries a failed poll 2 s later", async () => {
    let calls = 0;
    backend.on("account_order", () => {
      calls++;
      if (calls === 1) throw "offline";
      return { ...pending, status: "paid" };
    });
    await placeOrder(pending);
    await tick();
    expect(screen.getByRole("status").textContent).toBe("Waiting for payment…");
    await act(async () => vi.advanceTimersByTime(POLL_MS - 1));
    expect(calls).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(calls).toBe(2);
    expect(screen.getByText("Paid")).toBeTruthy();
  });

  it.each([
    ["closing the dialog", () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" })],
    ["going back", () => fireEvent.click(screen.getByRole("button", { name: "Back" }))],
  ])("%s stops polling, and a poll under way then is dropped", async (_, leave) => {
    const answer = deferred<JsonObject>();
    backend.on("account_order", () => answer.promise);
    await placeOrder(pending);
    await tick();
    expect(backend.callsOf("account_order")).toHaveLength(1);
    act(() => leave());
    await act(async () => answer.resolve({ ...pending, status: "paid" }));
    await tick();
    await tick();
    expect(backend.callsOf("account_order")).toHaveLength(1);
    expect(screen.queryByText("Paid")).toBeNull();
  });
});
