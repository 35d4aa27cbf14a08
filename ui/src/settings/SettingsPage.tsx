// The settings view. Each section lists its rows in their fixed order; rows
// that other features bring take their place in these lists as they land.
import { AccountSection } from "../account/AccountSection";
import { PlanRows } from "../account/PlanRows";
import { useAppStore, useTexts } from "../store";
import { Page, Section } from "../widgets/SettingsLayout";
import { LayoutRow, PolishRow } from "./DictationRows";
import {
  AppearanceRow,
  LanguageRow,
  OverlayRow,
  ShortcutsListRow,
} from "./GeneralRows";
import { MicrophoneRow } from "./MicCheck";
import { PermissionCards } from "./PermissionCards";
import { RetentionRows } from "./RetentionRows";
import { ServiceSection } from "./ServiceSection";
import { ActivationRow, CancelKeyRow, ShortcutRow } from "./ShortcutRows";
import { StatisticsRow } from "./StatisticsRow";
import { UpdateRows } from "../update/UpdateRows";

function DictationSection() {
  const t = useTexts();
  return (
    <Section title={t.settings.dictation}>
      <PlanRows />
      <ShortcutRow />
      <ActivationRow />
      <CancelKeyRow />
      <MicrophoneRow />
      <PolishRow />
      <LayoutRow />
    </Section>
  );
}

function GeneralSection() {
  const t = useTexts();
  return (
    <Section title={t.settings.general}>
      <LanguageRow />
      <AppearanceRow />
      <OverlayRow />
      <RetentionRows />
      <StatisticsRow />
      <ShortcutsListRow />
      <UpdateRows />
    </Section>
  );
}

export function SettingsPage() {
  const t = useTexts();
  const loaded = useAppStore((state) => state.settings !== null);
  if (!loaded) return null;
  return (
    <Page title={t.settings.title}>
      <PermissionCards />
      <DictationSection />
      <GeneralSection />
      <ServiceSection />
      <AccountSection />
    </Page>
  );
}
