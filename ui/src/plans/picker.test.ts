import { describe, expect, it } from "vitest";
import { readAccount } from "../account/record";
import { frameablePayUrl } from "./frameable";
import { initialSelection, readOffers, yearlySaving } from "./picker";

const plan = (id: string, monthly: number, yearly: number, words: number | null = 1000) => ({
  id,
  name: id,
  monthly_words: words,
  monthly_price_fen: monthly,
  yearly_price_fen: yearly,
});

describe("yearlySaving", () => {
  it.each<[string, unknown[], number]>([
    ["1,000 a month, 10,000 a year", [plan("a", 1000, 10000)], 2],
    ["1,000 a month, 11,500 a year", [plan("a", 1000, 11500)], 0],
    ["1,000 a month, 11,000 a year", [plan("a", 1000, 11000)], 1],
    ["a yearly price above twelve months", [plan("a", 1000, 13000)], 0],
    ["a free first plan", [plan("a", 0, 0)], 0],
    ["no plans", [], 0],
    ["only the first plan counts", [plan("a", 1000, 11500), plan("b", 1000, 6000)], 0],
  ])("%s", (_, plans, months) => {
    expect(yearlySaving(readOffers({ plans }).plans)).toBe(months);
  });
});

describe("initialSelection", () => {
  const topup = { words: 5000, price_fen: 500, max_packs_per_order: 5 };
  const catalogue = {
    plans: [plan("basic", 1000, 10000), plan("standard", 2000, 20000), plan("unlimited", 9000, 90000, null)],
    topup,
  };
  it.each<[string, Record<string, unknown>, unknown, boolean, unknown]>([
    ["renewing the current plan", { plan_id: "standard" }, catalogue, true, { kind: "plan", id: "standard" }],
    ["the plan after the current one", { plan_id: "basic" }, catalogue, false, { kind: "plan", id: "standard" }],
    ["a plan not listed: the first", { plan_id: "free" }, catalogue, false, { kind: "plan", id: "basic" }],
    ["renewing a plan not listed: the first", { plan_id: "free" }, catalogue, true, { kind: "plan", id: "basic" }],
    [
      "the last plan with a quota: extra words",
      { plan_id: "standard" },
      { plans: catalogue.plans.slice(0, 2), topup },
      false,
      { kind: "topup" },
    ],
    ["the last plan, unlimited: that plan", { plan_id: "unlimited" }, catalogue, false, { kind: "plan", id: "unlimited" }],
    [
      "the last plan, no packs sold: that plan",
      { plan_id: "standard" },
      { plans: catalogue.plans.slice(0, 2), topup: null },
      false,
      { kind: "plan", id: "standard" },
    ],
    ["an empty catalogue", { plan_id: "basic" }, { plans: [] }, false, null],
  ])("%s", (_, account, offers, renew, expected) => {
    const info = readAccount({ monthly_words: 1000, ...account });
    expect(initialSelection(readOffers(offers as never), info, renew)).toEqual(expected);
  });
});

describe("frameablePayUrl", () => {
  const hosts = ["*.pay.example", "127.0.0.1:*", "checkout.example:8443"];
  it.each<[unknown, boolean]>([
    ["https://qr.pay.example/o/1", true],
    ["https://a.b.pay.example/o/1", true],
    ["https://pay.example/o/1", false],
    ["https://evilpay.example/o/1", false],
    ["https://qr.pay.example.evil.test/o/1", false],
    ["http://qr.pay.example/o/1", false],
    ["https://user:pw@qr.pay.example/", false],
    ["https://qr.pay.example:444/o/1", false],
    ["https://127.0.0.1:4443/pay", true],
    ["https://127.0.0.1/pay", true],
    ["https://checkout.example:8443/", true],
    ["https://checkout.example/", false],
    ["javascript:alert(1)", false],
    ["not an address", false],
    ["", false],
    [null, false],
    [42, false],
  ])("%s: %s", (url, framed) => {
    expect(frameablePayUrl(url, hosts)).toBe(framed);
  });

  it("frames nothing when the policy allows no host", () => {
    expect(frameablePayUrl("https://qr.pay.example/o/1", [])).toBe(false);
  });
});
