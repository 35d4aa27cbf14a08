// The switches that tell the built-in service how to treat a dictation. They
// show whatever the provider: with another one they change nothing.
import { useTexts } from "../store";
import { SwitchRow } from "./SwitchRow";

export function PolishRow() {
  const t = useTexts();
  return (
    <SwitchRow label={t.settings.polish} hint={t.settings.polishHint} setting="polish" />
  );
}

export function LayoutRow() {
  const t = useTexts();
  return (
    <SwitchRow label={t.settings.layout} hint={t.settings.layoutHint} setting="layout" />
  );
}
