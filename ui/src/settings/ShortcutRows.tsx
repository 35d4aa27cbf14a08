// The Dictation section's activation rows: the main shortcut, how it
// activates, and the key that cancels a running recording.
import { ShortcutField } from "../shortcut/ShortcutField";
import { useRefusedShortcut } from "../start/ShortcutRefused";
import { useAppStore, useTexts } from "../store";
import { Select } from "../widgets/Select";
import { Row, useRowLabel } from "../widgets/SettingsLayout";
import { usePatch } from "./usePatch";

export function ShortcutRow() {
  const t = useTexts();
  const value = useAppStore((state) => state.settings?.mainShortcut ?? "");
  const taken = useRefusedShortcut() !== null;
  const patch = usePatch();
  // A shortcut another program holds is what the user must hear of here, where it is changed.
  const hint = taken ? (
    <span data-part="shortcut-taken" className="text-destructive">
      {t.settings.shortcutTaken}
    </span>
  ) : (
    t.settings.shortcutHintWindows
  );
  return (
    <Row label={t.settings.shortcut} hint={hint}>
      <ShortcutField
        value={value}
        singleKey
        onChange={(text) => {
          if (text) patch({ mainShortcut: text });
        }}
      />
    </Row>
  );
}

function ActivationSelect() {
  const t = useTexts();
  const activation = useAppStore((state) => state.settings?.activation);
  const patch = usePatch();
  return (
    <Select
      {...useRowLabel()}
      className="w-56"
      value={activation}
      items={[
        { value: "toggle", label: t.settings.activationToggle },
        { value: "pushToTalk", label: t.settings.activationHold },
      ]}
      onValueChange={(value) => patch({ activation: value })}
    />
  );
}

export function ActivationRow() {
  const t = useTexts();
  return (
    <Row label={t.settings.activation}>
      <ActivationSelect />
    </Row>
  );
}

export function CancelKeyRow() {
  const t = useTexts();
  const value = useAppStore((state) => state.settings?.cancelShortcut ?? null);
  const patch = usePatch();
  return (
    <Row label={t.settings.cancelKey} hint={t.settings.cancelKeyHint}>
      <ShortcutField
        value={value}
        allowEmpty
        allowBareKey
        onChange={(text) => patch({ cancelShortcut: text })}
      />
    </Row>
  );
}
