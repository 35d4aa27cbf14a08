// The settings row that shows the running version and the update's state, and
// checks for, installs or restarts into an update.
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Api, Events, errorText } from "../api";
import { listen } from "../bridge";
import { useTexts } from "../store";
import type { Texts } from "../texts";
import { Button } from "../widgets/Button";
import { Row, useRowLabel } from "../widgets/SettingsLayout";
import { Spinner } from "../widgets/Spinner";

export type VersionState =
  | { state: "idle" }
  | { state: "checking" }
  | { state: "upToDate" }
  | { state: "development" }
  | { state: "available"; version: string }
  | { state: "ready"; version: string }
  | { state: "installing"; version: string; percent: number | null };

/** The status text after the version, or null for none. */
export function statusText(t: Texts, current: VersionState): string | null {
  switch (current.state) {
    case "upToDate":
      return t.update.upToDate;
    case "development":
      return t.update.development;
    case "available":
      return t.update.available(current.version);
    case "ready":
      return t.update.readyShort(current.version);
    case "installing":
      return current.percent === 100
        ? t.update.verifying
        : t.update.downloading(current.version, current.percent);
    default:
      return null;
  }
}

// A reply of check_update as a state; an unknown form is the idle state.
function fromCheck(reply: { state: string; version?: unknown }): VersionState {
  const version = typeof reply.version === "string" ? reply.version : "";
  switch (reply.state) {
    case "upToDate":
    case "development":
      return { state: reply.state };
    case "available":
    case "ready":
      return { state: reply.state, version };
    default:
      return { state: "idle" };
  }
}

function VersionControl({
  current,
  setCurrent,
}: {
  current: VersionState;
  setCurrent: (next: VersionState) => void;
}) {
  const t = useTexts();
  const aria = useRowLabel();
  if (current.state === "ready") {
    return (
      <Button {...aria} size="sm" onClick={() => void Api.restartToUpdate()}>
        {t.update.restartToUpdate}
      </Button>
    );
  }
  if (current.state === "available") {
    const install = async () => {
      setCurrent({ state: "installing", version: current.version, percent: null });
      try {
        // A successful install does not answer: the application restarts.
        await Api.installUpdate();
      } catch (failure) {
        setCurrent({ state: "available", version: current.version });
        toast.error(errorText(failure));
      }
    };
    return (
      <Button {...aria} size="sm" onClick={() => void install()}>
        {t.update.updateAndRestart}
      </Button>
    );
  }
  const working = current.state === "checking" || current.state === "installing";
  const check = async () => {
    setCurrent({ state: "checking" });
    try {
      setCurrent(fromCheck(await Api.checkUpdate()));
    } catch (failure) {
      setCurrent({ state: "idle" });
      toast.error(errorText(failure));
    }
  };
  return (
    <Button
      {...aria}
      variant="outline"
      size="sm"
      disabled={working}
      onClick={() => void check()}
    >
      {working && <Spinner />}
      {current.state === "checking"
        ? t.update.checking
        : current.state === "installing"
          ? t.update.updating
          : t.update.check}
    </Button>
  );
}

/** `onDevelopment` hears a check answer that this is a development build. */
export function VersionRow({
  onDevelopment,
}: {
  onDevelopment?: () => void;
}) {
  const t = useTexts();
  const [version, setVersion] = useState("");
  const [current, setCurrent] = useState<VersionState>({ state: "idle" });
  const settle = (next: VersionState) => {
    setCurrent(next);
    if (next.state === "development") onDevelopment?.();
  };

  useEffect(() => {
    let live = true;
    Api.appVersion()
      .then((running) => live && setVersion(running))
      .catch(() => undefined);
    Api.pendingUpdate()
      .then((pending) => {
        if (live && pending) setCurrent({ state: "ready", version: pending });
      })
      .catch(() => undefined);
    const stops = [
      listen<string>(Events.updateReady, (ready) =>
        setCurrent({ state: "ready", version: ready }),
      ),
      listen<number | null>(Events.updateProgress, (percent) =>
        setCurrent((previous) =>
          previous.state === "installing" ? { ...previous, percent } : previous,
        ),
      ),
    ];
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, []);

  const status = statusText(t, current);
  return (
    <Row
      label={t.update.version}
      hint={
        <>
          <span className="font-mono">{version}</span>
          {status && ` · ${status}`}
        </>
      }
    >
      <VersionControl current={current} setCurrent={settle} />
    </Row>
  );
}
