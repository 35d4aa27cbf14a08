import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { Api, errorText, Events } from "../api";
import { listen } from "../bridge";
import { LevelMeter } from "../overlay/LevelMeter";
import { pillLook } from "../overlay/pillLook";
import { useAppStore, useTexts } from "../store";
import { cn } from "../widgets/cn";
import { Row } from "../widgets/SettingsLayout";
import { DeviceSelect } from "./DeviceSelect";

export type MicCheckPhase = "idle" | "listening" | "playing" | "silent";

/** How long a check listens before it plays back what it heard. */
export const CHECK_MS = 8_000;
/** Below this peak nothing counts as heard. */
export const SILENCE = 0.02;

interface Playback {
  audio: HTMLAudioElement;
  url: string;
}

const quietly = (call: Promise<unknown>) => void call.catch(() => {});

const LINK =
  "cursor-pointer text-[13px] underline underline-offset-2 hover:text-foreground";

export interface MicCheckProps {
  /** The settings' input device: the check records from it. */
  device: string | null;
  /** The device select, the row's control. */
  children?: ReactNode;
}

/**
 * The microphone row: the device select, and under the row's label a short
 * recording from the chosen microphone with its live level, then either the
 * recording played back or a note that nothing was heard.
 */
export function MicCheck({ device, children }: MicCheckProps) {
  const t = useTexts();
  const [phase, setPhase] = useState<MicCheckPhase>("idle");
  const [level, setLevel] = useState(0);
  const peak = useRef(0);
  const playback = useRef<Playback | null>(null);
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  // Bumped whenever a check is begun or abandoned (another microphone, the row
  // going away): an answer that comes back under an older value belongs to a
  // check that is over and must not act.
  const attempt = useRef(0);

  useEffect(
    () =>
      listen<number>(Events.micCheckLevel, (value) => {
        setLevel(value);
        peak.current = Math.max(peak.current, value);
      }),
    [],
  );

  const release = useCallback(() => {
    const current = playback.current;
    if (current === null) return;
    playback.current = null;
    current.audio.onended = null;
    current.audio.onerror = null;
    current.audio.pause();
    URL.revokeObjectURL(current.url);
  }, []);

  const failed = useCallback(
    (failure: unknown) => {
      toast.error(errorText(failure));
      release();
      setPhase("idle");
    },
    [release],
  );

  const start = async () => {
    release();
    peak.current = 0;
    const mine = ++attempt.current;
    try {
      await Api.startMicCheck(device);
      if (attempt.current === mine) setPhase("listening");
    } catch (failure) {
      if (attempt.current === mine) toast.error(errorText(failure));
    }
  };

  const finish = useCallback(async () => {
    if (phaseRef.current !== "listening") return;
    // Leaving "listening" at once keeps a second finish (the timer racing the
    // Stop link) from stopping a check that is no longer there.
    phaseRef.current = "idle";
    const mine = attempt.current;
    try {
      const wav = await Api.stopMicCheck(true);
      if (attempt.current !== mine) return;
      if (peak.current < SILENCE || wav.byteLength === 0) {
        setPhase("silent");
        return;
      }
      const url = URL.createObjectURL(new Blob([wav], { type: "audio/wav" }));
      const audio = new Audio(url);
      playback.current = { audio, url };
      audio.onended = () => {
        release();
        setPhase("idle");
      };
      // A web view without a WAV player says so instead of pretending to play.
      audio.onerror = () => failed(audio.error?.message);
      setPhase("playing");
      await audio.play();
    } catch (failure) {
      if (attempt.current === mine) failed(failure);
    }
  }, [failed, release]);

  useEffect(() => {
    if (phase !== "listening") return;
    const timer = window.setTimeout(() => void finish(), CHECK_MS);
    return () => window.clearTimeout(timer);
  }, [phase, finish]);

  // Another microphone: whatever runs belongs to the old one.
  const firstDevice = useRef(true);
  useEffect(() => {
    if (firstDevice.current) {
      firstDevice.current = false;
      return;
    }
    attempt.current++;
    quietly(Api.stopMicCheck(false));
    release();
    setPhase("idle");
  }, [device, release]);

  useEffect(
    () => () => {
      attempt.current++;
      quietly(Api.stopMicCheck(false));
      release();
    },
    [release],
  );

  const active = phase === "listening" || phase === "playing";
  const hint = active ? (
    <div className="mt-1 flex items-center gap-2">
      <div
        data-part="mic-pill"
        className={cn(
          "flex h-6 w-28 items-center rounded-full px-2.5",
          pillLook(phase === "listening" ? "recording" : "done"),
        )}
      >
        <div className="min-w-0 flex-1">
          <LevelMeter
            stage={phase === "listening" ? "recording" : "done"}
            level={level}
            height={12}
          />
        </div>
      </div>
      {phase === "listening" ? (
        <button type="button" className={LINK} onClick={() => void finish()}>
          {t.settings.micStop}
        </button>
      ) : (
        <span className="text-[13px] text-muted-foreground">
          {t.settings.micPlaying}
        </span>
      )}
    </div>
  ) : (
    <div className="mt-1 flex flex-wrap items-center gap-2">
      {phase === "silent" && (
        <span className="text-[13px] text-destructive">{t.settings.micSilent}</span>
      )}
      <button type="button" className={LINK} onClick={() => void start()}>
        {t.settings.micCheck}
      </button>
    </div>
  );
  return (
    <Row label={t.settings.microphone} hint={<div data-phase={phase}>{hint}</div>}>
      {children}
    </Row>
  );
}

/** The microphone row as the settings page shows it. */
export function MicrophoneRow() {
  const device = useAppStore((state) => state.settings?.inputDevice ?? null);
  return (
    <MicCheck device={device}>
      <DeviceSelect />
    </MicCheck>
  );
}
