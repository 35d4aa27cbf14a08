// The switch over automatic updates; the update task sees it at its next pass.
// A development build never updates: there the switch shows off and cannot be
// turned, and the row says why, while the stored setting stays as it was.
import { useEffect, useState } from "react";
import { Api } from "../api";
import { SwitchRow } from "../settings/SwitchRow";
import { useTexts } from "../store";
import { Row, useRowLabel } from "../widgets/SettingsLayout";
import { Switch } from "../widgets/Switch";

function FixedOff() {
  return <Switch {...useRowLabel()} checked={false} disabled />;
}

export function AutoUpdateRow() {
  const t = useTexts();
  const [development, setDevelopment] = useState(false);

  useEffect(() => {
    let live = true;
    // Unanswered, the row shows the setting as before.
    Api.developmentBuild()
      .then((answer) => live && setDevelopment(answer === true))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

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
