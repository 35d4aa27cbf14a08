import { act, fireEvent, render, screen } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, deferred } from "../test/fakeBridge";
import { NUDGE_MS, SIGN_IN_KIND_KEY, SignInDialog } from "./SignInDialog";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const store = useAppStore;

beforeEach(() => {
  backend.reset();
  backend.on("account_send_code", () => null);
  backend.on("account_verify", () => null);
  localStorage.clear();
  store.setState({
    ...initialData(),
    ready: true,
    locale: "en",
    account: { state: "ready", account: null },
    catalogue: { plans: [], free_monthly_words: 4000 },
    signInOpen: true,
  });
  vi.spyOn(toast, "error");
  vi.spyOn(toast, "success");
});

afterEach(() => vi.useRealTimers());

const field = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
const phoneField = () => screen.getByLabelText("Mobile number") as HTMLInputElement;
const codeField = () => field("Code");
const submitButton = () => screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement;
const consentBox = () => screen.getByRole("checkbox");
const bubble = () => screen.queryByText("Please read and tick to agree first");

async function sendCodeTo(number: string) {
  fireEvent.change(phoneField(), { target: { value: number } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Get code" })));
}

function type(code: string) {
  fireEvent.change(codeField(), { target: { value: code } });
}

describe("the sign-in dialog", () => {
  it("opens on the phone tab with the number field focused and sends the number without +86", async () => {
    render(<SignInDialog />);
    expect(screen.getByRole("tab", { name: "Mobile" }).getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(phoneField());
    expect(screen.getByText("Sign in and get 4,000 words free every month.")).toBeTruthy();
    await sendCodeTo("  13800000000 ");
    expect(backend.callsOf("account_send_code").map((call) => call.args)).toEqual([
      { identity: { phone: "13800000000" } },
    ]);
    expect(document.activeElement).toBe(codeField());
  });

  it("opens on the e-mail tab after a sign-in by e-mail, and remembers it", async () => {
    localStorage.setItem(SIGN_IN_KIND_KEY, "email");
    render(<SignInDialog />);
    expect(screen.getByRole("tab", { name: "Email" }).getAttribute("aria-selected")).toBe("true");
    const email = screen.getByLabelText("Email address");
    expect(document.activeElement).toBe(email);

    fireEvent.click(screen.getByRole("tab", { name: "Mobile" }));
    await sendCodeTo("13800000000");
    fireEvent.click(consentBox());
    await act(async () => type("123456"));
    expect(localStorage.getItem(SIGN_IN_KIND_KEY)).toBe("phone");
  });

  it.each<[string, (() => void) | null, string | null, number]>([
    // what is done after the code went out, the code typed or pasted, verify calls
    ["the box ticked, the sixth digit confirms", () => fireEvent.click(consentBox()), "123456", 1],
    ["the box unticked, the sixth digit does not confirm", null, "123456", 0],
    ["the box ticked, five digits do not confirm", () => fireEvent.click(consentBox()), "12345", 0],
    ["the box ticked, letters are dropped and six digits confirm", () => fireEvent.click(consentBox()), "12a3b4c5d6", 1],
  ])("%s", async (_, before, code, calls) => {
    render(<SignInDialog />);
    await sendCodeTo("13800000000");
    before?.();
    await act(async () => type(code!));
    expect(backend.callsOf("account_verify")).toHaveLength(calls);
    if (calls > 0) {
      expect(backend.callsOf("account_verify")[0].args).toEqual({
        identity: { phone: "13800000000" },
        code: "123456",
      });
    }
  });

  it("pasting a code with spaces keeps its six digits and confirms when ticked", async () => {
    render(<SignInDialog />);
    await sendCodeTo("13800000000");
    fireEvent.click(consentBox());
    await act(async () =>
      fireEvent.paste(codeField(), { clipboardData: { getData: () => "1 2 3 4 5 6" } }),
    );
    expect(backend.callsOf("account_verify").map((call) => call.args?.code)).toEqual(["123456"]);
  });

  it("with the box unticked, Sign in nudges instead of confirming, for 2.5 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<SignInDialog />);
    await sendCodeTo("13800000000");
    act(() => type("123456"));
    expect(submitButton().disabled).toBe(false);
    expect(bubble()).toBeNull();

    fireEvent.click(submitButton());
    expect(backend.callsOf("account_verify")).toHaveLength(0);
    expect(bubble()).not.toBeNull();
    act(() => vi.advanceTimersByTime(NUDGE_MS - 100));
    expect(bubble()).not.toBeNull();
    act(() => vi.advanceTimersByTime(100));
    expect(bubble()).toBeNull();

    // Ticking the box ends a nudge at once, and then Sign in confirms.
    fireEvent.click(submitButton());
    expect(bubble()).not.toBeNull();
    fireEvent.click(consentBox());
    expect(bubble()).toBeNull();
    await act(async () => fireEvent.click(submitButton()));
    expect(backend.callsOf("account_verify")).toHaveLength(1);
  });

  it("editing the number after a send disables Sign in until a new code goes out after the countdown", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<SignInDialog />);
    await sendCodeTo("13800000000");
    fireEvent.click(consentBox());
    fireEvent.change(phoneField(), { target: { value: "13900000000" } });
    act(() => type("12345"));
    fireEvent.change(codeField(), { target: { value: "123456" } });
    expect(submitButton().disabled).toBe(true);
    expect(backend.callsOf("account_verify")).toHaveLength(0);

    const resend = () => screen.getByRole("button", { name: /^\d+s$|Get code/ }) as HTMLButtonElement;
    expect(resend().textContent).toBe("60s");
    expect(resend().disabled).toBe(true);
    // One tick a second, each armed after the last one drew.
    for (let second = 0; second < 59; second++) act(() => vi.advanceTimersByTime(1_000));
    expect(resend().textContent).toBe("1s");
    expect(resend().disabled).toBe(true);
    act(() => vi.advanceTimersByTime(1_000));
    expect(resend().disabled).toBe(false);
    await act(async () => fireEvent.click(resend()));
    expect(backend.callsOf("account_send_code").at(-1)!.args).toEqual({
      identity: { phone: "13900000000" },
    });
  });

  it("a failed confirm shows the failure, empties the code field and focuses it", async () => {
    backend.on("account_verify", () => {
      throw "The code is wrong.";
    });
    render(<SignInDialog />);
    await sendCodeTo("13800000000");
    fireEvent.click(consentBox());
    await act(async () => type("123456"));
    expect(toast.error).toHaveBeenCalledWith("The code is wrong.");
    expect(codeField().value).toBe("");
    expect(document.activeElement).toBe(codeField());
  });

  it("a failed send shows the failure and starts no countdown", async () => {
    backend.on("account_send_code", () => {
      throw "Could not reach Quillowind's service.";
    });
    render(<SignInDialog />);
    await sendCodeTo("13800000000");
    expect(toast.error).toHaveBeenCalledWith("Could not reach Quillowind's service.");
    expect(screen.getByRole("button", { name: "Get code" })).toBeTruthy();
  });

  it("closes with a toast once the account arrives, and only then", async () => {
    const verify = deferred<null>();
    backend.on("account_verify", () => verify.promise);
    render(<SignInDialog />);
    await sendCodeTo("13800000000");
    fireEvent.click(consentBox());
    await act(async () => type("123456"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => {
      verify.resolve(null);
      store.setState({ account: { state: "ready", account: { plan_id: "free" } } });
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(store.getState().signInOpen).toBe(false);
    expect(toast.success).toHaveBeenCalledWith("Signed in.");
  });

  it("asked to open while signed in, closes at once without a toast", () => {
    store.setState({ account: { state: "ready", account: { plan_id: "free" } } });
    render(<SignInDialog />);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(store.getState().signInOpen).toBe(false);
    expect(toast.success).not.toHaveBeenCalled();
  });

  it("without a catalogue, asks for one and offers free words in plain words", async () => {
    store.setState({ catalogue: null });
    backend.on("account_plans", () => {
      throw "offline";
    });
    render(<SignInDialog />);
    await act(async () => {});
    expect(backend.callsOf("account_plans")).toHaveLength(1);
    expect(screen.getByText("Sign in and get free words every month.")).toBeTruthy();
  });

  it("Escape closes the dialog", () => {
    render(<SignInDialog />);
    fireEvent.keyDown(phoneField(), { key: "Escape" });
    expect(store.getState().signInOpen).toBe(false);
  });

  it("the terms and the privacy policy open in the browser", async () => {
    backend.on("plugin:opener|open_url", () => null);
    render(<SignInDialog />);
    fireEvent.click(screen.getByRole("button", { name: "Terms of Service" }));
    fireEvent.click(screen.getByRole("button", { name: "Privacy Policy" }));
    await act(async () => {});
    expect(backend.callsOf("plugin:opener|open_url").map((call) => call.args?.url)).toEqual([
      "https://quillowind.com/terms/",
      "https://quillowind.com/privacy/",
    ]);
  });
});
