// The General section's rows that belong to the page itself.
import { MOD_KEY } from "../frame/platform";
import { useAppStore, useTexts } from "../store";
import { Button } from "../widgets/Button";
import { withKeys } from "../widgets/KeyCaps";
import { Select } from "../widgets/Select";
import { Row, useRowLabel } from "../widgets/SettingsLayout";
import { SwitchRow } from "./SwitchRow";
import { usePatch } from "./usePatch";

// The two language names read the same in either language: someone who
// cannot read the current one still finds their own.
const LANGUAGE_NAMES = [
  { value: "zh", label: "中文" },
  { value: "en", label: "English" },
] as const;

function LanguageSelect() {
  const t = useTexts();
  const language = useAppStore((state) => state.settings?.language);
  const patch = usePatch();
  return (
    <Select
      {...useRowLabel()}
      className="w-56"
      value={language}
      items={[{ value: "system", label: t.settings.matchSystem }, ...LANGUAGE_NAMES]}
      onValueChange={(value) => patch({ language: value })}
    />
  );
}

export function LanguageRow() {
  const t = useTexts();
  return (
    <Row label={t.settings.language}>
      <LanguageSelect />
    </Row>
  );
}

function ThemeSelect() {
  const t = useTexts();
  const theme = useAppStore((state) => state.settings?.theme);
  const patch = usePatch();
  return (
    <Select
      {...useRowLabel()}
      className="w-56"
      value={theme}
      items={[
        { value: "system", label: t.settings.matchSystem },
        { value: "light", label: t.settings.light },
        { value: "dark", label: t.settings.dark },
      ]}
      onValueChange={(value) => patch({ theme: value })}
    />
  );
}

export function AppearanceRow() {
  const t = useTexts();
  return (
    <Row label={t.settings.appearance}>
      <ThemeSelect />
    </Row>
  );
}

export function OverlayRow() {
  const t = useTexts();
  return (
    <SwitchRow
      label={t.settings.overlay}
      hint={t.settings.overlayHint}
      setting="showOverlay"
    />
  );
}

export function ShortcutsListRow() {
  const t = useTexts();
  const setShortcutsOpen = useAppStore((state) => state.setShortcutsOpen);
  return (
    <Row
      label={t.settings.allShortcuts}
      hint={withKeys(t.settings.allShortcutsHint, [MOD_KEY, "/"])}
    >
      <Button variant="outline" size="sm" onClick={() => setShortcutsOpen(true)}>
        {t.settings.viewShortcuts}
      </Button>
    </Row>
  );
}
