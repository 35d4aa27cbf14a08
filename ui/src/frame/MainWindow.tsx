import { type RefObject, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { SignOutDialog } from "../account/AccountDialogs";
import { ExpiryReminder } from "../account/ExpiryReminder";
import { errorText, Events } from "../api";
import { listen } from "../bridge";
import { HistoryPage } from "../history/HistoryPage";
import { openOnList } from "../history/viewChoice";
import { PlansDialog } from "../plans/PlansDialog";
import { QuickActions } from "../quick/QuickActions";
import { ShortcutsDialog } from "../quick/ShortcutsDialog";
import { SignInDialog } from "../signin/SignInDialog";
import { SingleKeyForwarding } from "../shortcut/SingleKeyForwarding";
import { StartPage } from "../start/StartPage";
import { currentTexts, useAppStore, useTexts, wireEvents } from "../store";
import { SettingsPage } from "../settings/SettingsPage";
import { Tour } from "../tour/Tour";
import { UpdateToast } from "../update/UpdateToast";
import { Toaster } from "../widgets/Toaster";
import { TooltipProvider } from "../widgets/Tooltip";
import { Dock } from "./Dock";
import { isView, type View } from "./platform";
import { windowKeyAction } from "./windowKeys";

function toggle(flag: "shortcutsOpen" | "quickOpen") {
  const store = useAppStore.getState();
  if (flag === "shortcutsOpen") store.setShortcutsOpen(!store.shortcutsOpen);
  else store.setQuickOpen(!store.quickOpen);
}

// The main window's own shortcuts and the routes the back end sends it.
function useWindowControls(setView: (view: View) => void) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // A layer above the page kept this key for itself.
      if (event.defaultPrevented) return;
      const action = windowKeyAction(event);
      if (!action) return;
      event.preventDefault();
      if (action.kind === "view") setView(action.view);
      else toggle(action.kind === "toggleShortcuts" ? "shortcutsOpen" : "quickOpen");
    };
    window.addEventListener("keydown", onKey);
    const stopNavigate = listen<string>(Events.navigate, (route) => {
      const store = useAppStore.getState();
      if (isView(route)) {
        setView(route);
      } else if (route === "sign-in") {
        store.setSignInOpen(true);
        void store.refreshAccount();
      } else if (route === "plans") {
        setView("start");
        void store.openPlans();
        void store.refreshAccount();
      }
    });
    return () => {
      window.removeEventListener("keydown", onKey);
      stopNavigate();
    };
  }, [setView]);
}

// What start-up found wrong (recordings that cannot be saved, or that wait
// to be set aside; a copy that came back after a crash). The back end holds
// it until the page is ready and sends it once per start; it stays until it
// is closed. It comes before the stored data, so before the toast host.
function useStartupNotices(): string[] {
  const [notices, setNotices] = useState<string[]>([]);
  useEffect(
    () =>
      listen<string>(Events.notice, (text) =>
        setNotices((held) => [...held, text]),
      ),
    [],
  );
  return notices;
}

// Shows each notice once, from after the toast host: its effect runs once
// the host listens, so no notice is told to nobody. `shown` outlives a frame
// that is drawn again. A notice stands there from the page's first moments,
// without the toasts' slide in: WebKit can lose a fade or slide that starts
// while a page's first frames are still being put together, and on a busy
// machine the notice then stayed undrawn (on the page, but not on screen)
// until the window was next resized.
function StartupNotices({
  notices,
  shown,
}: {
  notices: string[];
  shown: RefObject<number>;
}) {
  useEffect(() => {
    for (; shown.current < notices.length; shown.current++)
      toast.warning(notices[shown.current], {
        duration: Infinity,
        className: "!transition-none",
        action: { label: currentTexts().common.close, onClick: () => {} },
      });
  }, [notices, shown]);
  return null;
}

function CouldNotStart({ failure }: { failure: string }) {
  const t = useTexts();
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-1 bg-background p-8 text-center">
      <p className="text-[13px] font-medium text-destructive">{t.app.couldNotStart}</p>
      <p className="text-[13px] text-muted-foreground">{failure}</p>
    </div>
  );
}

function Frame({
  view,
  setView,
  notices,
  shownNotices,
}: {
  view: View;
  setView: (view: View) => void;
  notices: string[];
  shownNotices: RefObject<number>;
}) {
  // The start page's link to a failed take wants the list, where that take
  // can be transcribed again.
  const openHistoryList = () => {
    openOnList();
    setView("history");
  };
  return (
    <TooltipProvider>
      <div className="relative flex h-screen flex-col bg-background text-foreground">
        <main className="min-h-0 flex-1">
          {view === "history" ? (
            <HistoryPage />
          ) : (
            <div className="h-full overflow-y-auto pt-7 pb-28">
              {view === "start" ? (
                <StartPage
                  onOpenSettings={() => setView("settings")}
                  onOpenHistory={openHistoryList}
                />
              ) : (
                <SettingsPage />
              )}
            </div>
          )}
        </main>
        <Dock view={view} onSelect={setView} />
        {view === "start" && <Tour />}
        <PlansDialog />
        <SignInDialog />
        <ShortcutsDialog />
        <QuickActions onSelectView={setView} />
        <SignOutDialog />
        <Toaster />
        <StartupNotices notices={notices} shown={shownNotices} />
        <SingleKeyForwarding />
        <UpdateToast />
      </div>
    </TooltipProvider>
  );
}

/** The main window's page: the frame, once the stored data is loaded. */
export function MainWindow() {
  const [view, setView] = useState<View>("start");
  const [failure, setFailure] = useState<string | null>(null);
  const ready = useAppStore((state) => state.ready);
  const loadStarted = useRef(false);

  // Before the load, as the events' listeners are: a notice may come with it.
  const notices = useStartupNotices();
  const shownNotices = useRef(0);
  useEffect(() => {
    // Listen first: an event that lands while the first load is under way
    // must not be missed.
    const stopEvents = wireEvents();
    if (!loadStarted.current) {
      loadStarted.current = true;
      useAppStore
        .getState()
        .load()
        .catch((error: unknown) => setFailure(errorText(error)));
    }
    return stopEvents;
  }, []);

  useWindowControls(setView);

  if (failure !== null) return <CouldNotStart failure={failure} />;
  if (!ready) return <div className="h-screen bg-background" />;
  return (
    <>
      <ExpiryReminder />
      <Frame
        view={view}
        setView={setView}
        notices={notices}
        shownNotices={shownNotices}
      />
    </>
  );
}
