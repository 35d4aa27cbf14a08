import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { AccountMenu } from "../account/AccountMenu";
import { UpgradeCard } from "../account/UpgradeCard";
import { Api, errorText, Events } from "../api";
import { listen } from "../bridge";
import {
  currentTexts,
  useAppStore,
  useBuiltinDefault,
  useTexts,
} from "../store";
import { useShortcutCapture } from "../shortcut/ShortcutCapture";
import { usePermissions } from "../shortcut/usePermissions";
import { clampText } from "../widgets/clampText";
import { LiveRegion, useAnnouncer } from "../widgets/LiveRegion";
import { ErrorLine } from "./ErrorLine";
import { FullTextDialog } from "./FullTextDialog";
import {
  followStatus,
  followStored,
  noOutcome,
  SIGN_IN_CODES,
  type Outcome,
} from "./outcome";
import { PermissionPrompt } from "./PermissionPrompt";
import { ResultPanel } from "./ResultPanel";
import { RESULT_PREVIEW } from "./ResultText";
import { ShortcutBlock, ShortcutMenuButton } from "./ShortcutBlock";
import { ShortcutRefused, useRefusedShortcut } from "./ShortcutRefused";
import { TryButton } from "./TryButton";
import type { Take } from "../types";
import { useCopy } from "./useCopy";

export interface StartPageProps {
  onOpenSettings: () => void;
  onOpenHistory: () => void;
}

// Windows at most this high move the upgrade card to the side, at its smaller size.
const SHORT_WINDOW = "(max-height: 620px)";

const shortQuery = () =>
  typeof window.matchMedia === "function" ? window.matchMedia(SHORT_WINDOW) : null;

function useShortWindow(): boolean {
  const [short, setShort] = useState(() => shortQuery()?.matches ?? false);
  useEffect(() => {
    const query = shortQuery();
    if (!query) return;
    const onChange = () => setShort(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return short;
}

/** The home view: try a dictation, and read what the last one gave. */
export function StartPage({
  onOpenSettings,
  onOpenHistory,
}: StartPageProps) {
  const t = useTexts();
  const stage = useAppStore((state) => state.status.stage);
  const helpShown = useAppStore(
    (state) => state.settings?.showShortcutHelp ?? true,
  );
  const signedOut = useAppStore(
    (state) =>
      state.account.state === "ready" && state.account.account === null,
  );
  const request = useAppStore((state) => state.request);
  const capture = useShortcutCapture({
    singleKey: true,
    onChange: (mainShortcut) =>
      void useAppStore
        .getState()
        .patchSettings({ mainShortcut })
        .catch((failure: unknown) => toast.error(errorText(failure))),
  });
  const { accessibility, setAccessibility } = usePermissions();
  const refused = useRefusedShortcut();
  const builtinDefault = useBuiltinDefault();
  const signInNeeded = builtinDefault && signedOut;

  const compact = useShortWindow();
  // A result that finished before this page had loaded is shown once.
  const [outcome, setOutcome] = useState<Outcome>(() => ({
    ...noOutcome,
    result: useAppStore.getState().missedResult,
  }));
  useEffect(() => {
    if (useAppStore.getState().missedResult !== null)
      useAppStore.setState({ missedResult: null });
  }, []);
  const [fullTextOpen, setFullTextOpen] = useState(false);
  const { copied, copies, copy, reset: resetCopied } = useCopy();
  const [announcement, announce] = useAnnouncer();
  // Counts error statuses, so a click can tell whether its run already
  // reported its own failure.
  const errorsSeen = useRef(0);

  // Only statuses that arrive while the page is shown count: a result that
  // came before it must not come back.
  useEffect(
    () =>
      useAppStore.subscribe((state, previous) => {
        if (state.status === previous.status) return;
        if (state.status.stage === "error") errorsSeen.current++;
        setOutcome((current) =>
          followStatus(
            current,
            state.status,
            state.settings,
            currentTexts().common.somethingWrong,
          ),
        );
      }),
    [],
  );

  // What the run stored decides where its failure's line leads; the back end
  // announces the take before the failure.
  useEffect(
    () =>
      listen<Take>(Events.result, (take) =>
        setOutcome((current) => followStored(current, take)),
      ),
    [],
  );

  // The quick actions ask for a new shortcut through the store.
  const startCapture = capture.start;
  useEffect(() => {
    if (request?.kind !== "changeShortcut") return;
    useAppStore.getState().setRequest(null);
    startCapture();
  }, [request, startCapture]);

  const { result, error } = outcome;
  const shownError =
    // A refusal for want of a sign-in brings the sign-in dialog forward (the
    // back end asks for it); a line under the button would only repeat it.
    error !== null && !SIGN_IN_CODES.has(error.code)
      ? error
      : null;
  useEffect(() => setFullTextOpen(false), [result]);

  // What a sighted user sees change below the button is said to a screen
  // reader user too: the stage of a run, then its text or its failure.
  const stageSeen = useRef(stage);
  useEffect(() => {
    if (stage === stageSeen.current) return;
    stageSeen.current = stage;
    if (stage === "recording") announce(currentTexts().start.recording);
    else if (stage === "transcribing")
      announce(currentTexts().start.transcribing);
  }, [stage, announce]);
  useEffect(() => {
    // Said up to the start a reader sees: a screen reader would otherwise
    // read out, and the page lay out, the whole of a long text.
    if (result !== null)
      announce(
        clampText(result, RESULT_PREVIEW.chars, RESULT_PREVIEW.lines).head,
      );
  }, [result, announce]);
  useEffect(() => {
    if (shownError !== null) announce(shownError.text);
  }, [shownError, announce]);

  const onTry = async () => {
    const current = useAppStore.getState().status.stage;
    if (signInNeeded && current !== "recording") {
      useAppStore.getState().setSignInOpen(true);
      return;
    }
    const errorsBefore = errorsSeen.current;
    // A run starts here: what the last one reached says nothing about it.
    if (current !== "recording")
      setOutcome((now) => ({ ...now, reachedTranscribing: false }));
    try {
      await (current === "recording" ? Api.stop() : Api.start());
    } catch (failure) {
      // A run that failed has already said why, with its code, through the
      // status; the command's bare text would only hide that.
      if (errorsSeen.current !== errorsBefore) return;
      setOutcome((now) => ({
        ...now,
        error: { text: errorText(failure), code: null, link: "settings" },
      }));
    }
  };

  const closeResult = () => {
    setOutcome((now) => ({ ...now, result: null }));
    resetCopied();
  };

  return (
    <section className="relative flex h-full flex-col items-center px-8">
      <h1 className="sr-only">{t.app.start}</h1>
      <div className="absolute top-2 left-1/2 -translate-x-1/2 [@media(max-height:620px)]:left-4 [@media(max-height:620px)]:translate-x-0">
        <UpgradeCard compact={compact} />
      </div>
      <div className="absolute top-2 right-10 flex items-center gap-2">
        {!helpShown && !capture.listening && <ShortcutMenuButton capture={capture} />}
        <div data-tour="account">
          <AccountMenu onOpenSettings={onOpenSettings} />
        </div>
      </div>
      <div className="flex-1" />
      {helpShown || capture.listening ? (
        <ShortcutBlock capture={capture} onOpenSettings={onOpenSettings} />
      ) : (
        // Without the block, the notice stands in its place: the user still
        // expects the shortcut to work.
        refused !== null && (
          <ShortcutRefused shortcut={refused} onOpenSettings={onOpenSettings} />
        )
      )}
      <TryButton
        again={result !== null || error !== null}
        onClick={() => void onTry()}
        className={
          helpShown || capture.listening || refused !== null ? "mt-10" : undefined
        }
      />
      <div className="mt-8 flex min-h-0 w-full max-w-[448px] flex-1 flex-col items-center gap-3">
        {stage === "transcribing" && (
          <p className="m-0 text-[13px] text-muted-foreground">
            {t.stage.transcribing}
          </p>
        )}
        {result !== null && error === null && (
          <ResultPanel
            text={result}
            note={outcome.note}
            copied={copied}
            copies={copies}
            onCopy={() => void copy(result)}
            onShowAll={() => setFullTextOpen(true)}
            onClose={closeResult}
          />
        )}
        {shownError !== null && (
          <ErrorLine
            error={shownError}
            onOpenSettings={onOpenSettings}
            onOpenHistory={onOpenHistory}
          />
        )}
        {result === null && error === null && accessibility === false && (
          <PermissionPrompt onAnswer={setAccessibility} />
        )}
      </div>
      {result !== null && (
        <FullTextDialog
          open={fullTextOpen}
          onOpenChange={setFullTextOpen}
          text={result}
          copied={copied}
          copies={copies}
          onCopy={() => void copy(result)}
        />
      )}
      <LiveRegion announcement={announcement} />
    </section>
  );
}
