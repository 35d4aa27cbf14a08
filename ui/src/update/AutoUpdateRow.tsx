// The switch over automatic updates; the update task sees it at its next pass.
// A development build never updates: once a check has said so, the switch
// shows off and cannot be turned, and the row says why, while the stored
// setting stays as it was.
import { SwitchRow } from "../settings/SwitchRow";
import { useTexts } from "../store";
import { Row, useRowLabel } from "../widgets/SettingsLayout";
import { Switch } from "../widgets/Switch";

function FixedOff() {
  return <Switch {...useRowLabel()} checked={false} disabled />;
}

export function AutoUpdateRow({
  development = false,
}: {
  development?: boolean;
}) {
  const t = useTexts();
  if (development) {
    return (
      <Row label={t.update.auto} hint={t.update.development}>
        <FixedOff />
      </Row>
    );
  }
  return (
    <SwitchRow
      label={t.update.auto}
      hint={t.update.autoHint}
      setting="autoUpdate"
    />
  );
}
