// The switch over automatic updates; the update task sees it at its next pass.
import { SwitchRow } from "../settings/SwitchRow";
import { useTexts } from "../store";

export function AutoUpdateRow() {
  const t = useTexts();
  return <SwitchRow label={t.update.auto} hint={t.update.autoHint} setting="autoUpdate" />;
}
