// How long takes and their recordings stay. A shorter choice that would delete
// something now says how much first, and saves only when confirmed.
import { useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { useAppStore, useTexts } from "../store";
import type { Retention } from "../types";
import { ConfirmAlert } from "../widgets/Dialog";
import { Select } from "../widgets/Select";
import { Row, useRowLabel } from "../widgets/SettingsLayout";
import {
  effectiveRecording,
  isRetention,
  POLICIES,
  rank,
  retentionChange,
  type RetentionChange,
} from "./retention";

interface Pending {
  change: RetentionChange;
  takes: number;
  recordings: number;
}

function PolicySelect({
  value,
  disabledAbove,
  onChoose,
}: {
  value: Retention;
  disabledAbove?: Retention;
  onChoose: (policy: Retention) => void;
}) {
  const t = useTexts();
  return (
    <Select
      {...useRowLabel()}
      className="w-56"
      value={value}
      items={POLICIES.map((policy) => ({
        value: policy,
        label: t.settings.retention[policy],
        disabled:
          disabledAbove !== undefined && rank(policy) > rank(disabledAbove),
      }))}
      onValueChange={(choice) => {
        if (isRetention(choice)) onChoose(choice);
      }}
    />
  );
}

export function RetentionRows() {
  const t = useTexts();
  const settings = useAppStore((state) => state.settings);
  const patchSettings = useAppStore((state) => state.patchSettings);
  const [pending, setPending] = useState<Pending | null>(null);
  if (settings === null) return null;

  const save = (change: RetentionChange) => {
    // The store shows a refused save itself.
    patchSettings(change).catch(() => {});
  };

  const start = async (history: Retention, recording: Retention) => {
    const change = retentionChange(history, recording);
    const current = useAppStore.getState().settings ?? settings;
    let preview;
    try {
      preview = await Api.retentionPreview({ ...current, ...change });
    } catch (failure) {
      toast.error(errorText(failure));
      return;
    }
    if (preview.takes + preview.recordings > 0) {
      setPending({
        change,
        takes: preview.takes,
        recordings: preview.recordings,
      });
    } else {
      save(change);
    }
  };

  const history = settings.historyRetention;
  return (
    <>
      <Row label={t.settings.history} hint={t.settings.historyHint}>
        <PolicySelect
          value={history}
          onChoose={(h) => void start(h, settings.recordingRetention)}
        />
      </Row>
      <Row label={t.settings.recordings} hint={t.settings.recordingsHint}>
        <PolicySelect
          value={effectiveRecording(settings)}
          disabledAbove={history}
          onChoose={(r) => void start(history, r)}
        />
      </Row>
      <ConfirmAlert
        open={pending !== null}
        onOpenChange={(open) => {
          if (!open) setPending(null);
        }}
        title={t.settings.shortenTitle}
        body={
          pending
            ? t.settings.shortenBody(pending.takes, pending.recordings)
            : ""
        }
        cancelLabel={t.common.cancel}
        confirmLabel={t.settings.shortenConfirm}
        destructive
        onConfirm={() => {
          if (pending) save(pending.change);
          setPending(null);
        }}
      />
    </>
  );
}
