import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, builtinProvider, defaultSettings } from "../test/fakeBridge";
import type { Account } from "../types";
import { AccountMenu } from "./AccountMenu";
import { AccountRows } from "./AccountSection";
import { ExpiryReminder, REMINDED_KEY } from "./ExpiryReminder";
import { PlanRows } from "./PlanRows";
import { UpgradeCard } from "./UpgradeCard";

vi.mock("../bridge", () => import("../test/fakeBridge"));

// sonner's plain toast is the function itself; it is replaced to count calls.
const toasts = vi.hoisted(() => ({ plain: vi.fn(), success: vi.fn(), error: vi.fn() }));
vi.mock("sonner", async (importOriginal) => {
  const real = await importOriginal<typeof import("sonner")>();
  const toast = Object.assign((...args: unknown[]) => toasts.plain(...args), {
    success: toasts.success,
    error: toasts.error,
  });
  return { ...real, toast };
});

const NOW = Date.parse("2026-03-01T12:00:00Z");
const DAY = 86_400_000;
const at = (ms: number) => new Date(NOW + ms).toISOString();

const catalogue = {
  plans: [
    { id: "basic", name: "Basic", monthly_words: 1000, monthly_price_fen: 1000, yearly_price_fen: 10000 },
    { id: "standard", name: "Standard", monthly_words: 100_000, monthly_price_fen: 2000, yearly_price_fen: 20000 },
    { id: "unlimited", name: "Unlimited", monthly_words: null, monthly_price_fen: 9000, yearly_price_fen: 90000 },
  ],
  topup: null,
};

const standard: Account = {
  plan_id: "standard",
  plan_name: "Standard",
  monthly_words: 100_000,
  remaining_words: 50_000,
  topup_words: 0,
  period_end: "2026-03-20T00:00:00Z",
  plan_ends_at: null,
  phone: "13800000000",
  email: null,
};

function signedIn(account: Account | null) {
  useAppStore.setState({
    ...initialData(),
    ready: true,
    locale: "en",
    settings: { ...defaultSettings },
    providers: [builtinProvider],
    catalogue,
    account: { state: "ready", account },
  });
}

function renderAll() {
  return render(
    <>
      <ExpiryReminder />
      <UpgradeCard />
      <AccountMenu onOpenSettings={() => {}} />
      <PlanRows />
      <AccountRows />
    </>,
  );
}

async function openMenu() {
  const trigger = screen.getByRole("button", { name: "Account" });
  await act(async () => fireEvent.keyDown(trigger, { key: "Enter" }));
  return screen.getByRole("menu");
}

const cardStatus = () => document.querySelector('[data-part="card-status"]')?.textContent ?? null;
const cardShown = () => document.querySelector('[data-part="upgrade-card"]') !== null;
const planRowButton = () =>
  document.querySelectorAll('[data-row]')[0]?.querySelector("button")?.textContent ?? null;
const wordsRow = () => document.querySelectorAll('[data-row]')[1] as HTMLElement;

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  Object.values(toasts).forEach((fn) => fn.mockReset());
});

afterEach(() => vi.useRealTimers());

describe("the account across the page", () => {
  it.each<[string, Partial<Account>, { menu: string; ending: boolean; row: string; card: string | null }]>([
    [
      "a plan ending in 3 days",
      { plan_ends_at: at(3 * DAY + 60_000) },
      { menu: "Renew", ending: true, row: "Renew", card: "Ends in 3 days" },
    ],
    [
      "a plan ending in 7 days",
      { plan_ends_at: at(7 * DAY + 60_000) },
      { menu: "Manage plan", ending: false, row: "Manage plan", card: "Ends in 7 days" },
    ],
    [
      "a plan ending in 3 days with the next one bought",
      { plan_ends_at: at(3 * DAY), next_plan_id: "pro", next_plan_starts_at: at(3 * DAY) },
      { menu: "Manage plan", ending: false, row: "Manage plan", card: null },
    ],
    [
      "90 of 1,000 words left",
      { monthly_words: 1000, remaining_words: 90 },
      { menu: "Upgrade plan", ending: false, row: "Manage plan", card: null },
    ],
    [
      "the free plan",
      { plan_id: "free", plan_name: "Free", monthly_words: 2000, remaining_words: 1500 },
      { menu: "Upgrade plan", ending: false, row: "Upgrade", card: "1,500\u00a0words of 2,000\u00a0words left" },
    ],
    [
      "all words used",
      { monthly_words: 1000, remaining_words: 0 },
      { menu: "Upgrade plan", ending: false, row: "Manage plan", card: "Used up · resets Mar\u00a020" },
    ],
  ])("%s", async (_, extra, expected) => {
    signedIn({ ...standard, ...extra });
    renderAll();
    expect(planRowButton()).toBe(expected.row);
    expect(cardStatus()).toBe(expected.card);
    if (expected.card === null) expect(cardShown()).toBe(false);
    const menu = await openMenu();
    expect(menu.textContent).toContain(expected.menu);
    expect(menu.textContent?.includes("Standard ends on")).toBe(expected.ending);
  });

  it("an unlimited plan has no bar, reads unlimited and shows the unlimited line", async () => {
    signedIn({ ...standard, plan_id: "unlimited", monthly_words: null, remaining_words: null, plan_ends_at: at(8 * DAY) });
    renderAll();
    expect(cardShown()).toBe(true);
    expect(document.querySelector('[data-part="card-bar"]')).toBeNull();
    expect(wordsRow().textContent).toContain("unlimited");
    const menu = await openMenu();
    expect(menu.textContent).toContain("Unlimited · plan runs until Mar\u00a09");
  });

  it("the words row explains resets, packs, the plan's end and the next plan", () => {
    signedIn({
      ...standard,
      topup_words: 5000,
      plan_ends_at: "2026-04-01T00:00:00Z",
      next_plan_id: "basic",
      next_plan_name: "Basic",
      next_plan_starts_at: "2026-04-01T00:00:00Z",
    });
    renderAll();
    expect(wordsRow().textContent).toContain("50,000 left of 100,000");
    expect(wordsRow().textContent).toContain(
      "Resets Mar\u00a020. Plus 5,000 words from extra words. Plan runs until Apr 1, 2026. Changes to Basic on Apr 1, 2026.",
    );
  });

  it.each<[string, Partial<Account>, number]>([
    ["a plan ending in 3 days", { plan_ends_at: at(3 * DAY + 60_000) }, 1],
    ["a plan ending in 7 days", { plan_ends_at: at(7 * DAY + 60_000) }, 0],
    ["a plan ending with the next one bought", { plan_ends_at: at(DAY), next_plan_id: "pro" }, 0],
  ])("the reminder for %s shows %i time(s), and not again after a reload", (_, extra, times) => {
    signedIn({ ...standard, ...extra });
    const first = render(<ExpiryReminder />);
    // A new account record with the same end does not remind again either.
    act(() => useAppStore.setState({ account: { state: "ready", account: { ...standard, ...extra } } }));
    first.unmount();
    render(<ExpiryReminder />);
    expect(toasts.plain).toHaveBeenCalledTimes(times);
    if (times === 0) return;
    expect(toasts.plain.mock.calls[0][0]).toBe(
      "Standard ends in 3 days. Renew to keep your monthly words.",
    );
    expect(toasts.plain.mock.calls[0][1]).toMatchObject({ duration: 12_000, action: { label: "Renew" } });
    expect(localStorage.getItem(REMINDED_KEY + extra.plan_ends_at)).toBe("1");
  });

  it("the reminder stays quiet when dictation goes elsewhere", () => {
    signedIn({ ...standard, plan_ends_at: at(3 * DAY) });
    useAppStore.setState({ settings: { ...defaultSettings, defaultTranscriptionProviderId: "p-other" } });
    render(<ExpiryReminder />);
    expect(toasts.plain).not.toHaveBeenCalled();
  });

  it("a failed account load offers Try again in the settings and Sign in on the start page", async () => {
    signedIn(null);
    useAppStore.setState({ account: { state: "failed", message: "Could not reach the service." } });
    renderAll();
    expect(screen.getByText("Could not reach the service.")).toBeTruthy();
    backend.on("account_status", () => standard);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Try again" })));
    expect(backend.callsOf("account_status")).toHaveLength(1);
    expect(useAppStore.getState().account).toEqual({ state: "ready", account: standard });
  });

  it("signed out, the menu is a Sign in pill that opens the dialog", async () => {
    signedIn(null);
    renderAll();
    const pills = screen.getAllByRole("button", { name: "Sign in" });
    await act(async () => fireEvent.click(pills[0]));
    expect(useAppStore.getState().signInOpen).toBe(true);
    expect(cardShown()).toBe(false);
  });

  it("with only a phone, neither identity row offers Remove", () => {
    signedIn(standard);
    renderAll();
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    expect(screen.getAllByRole("button", { name: "Change" })).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: "Add" })).toHaveLength(1);
  });
});
