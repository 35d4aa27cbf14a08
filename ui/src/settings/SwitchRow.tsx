import { useAppStore } from "../store";
import type { AppSettings } from "../types";
import { Row, useRowLabel } from "../widgets/SettingsLayout";
import { Switch } from "../widgets/Switch";
import { usePatch } from "./usePatch";

type BooleanSetting = {
  [K in keyof AppSettings]: AppSettings[K] extends boolean ? K : never;
}[keyof AppSettings];

function SettingSwitch({ setting }: { setting: BooleanSetting }) {
  const on = useAppStore((state) => state.settings?.[setting] ?? false);
  const patch = usePatch();
  return (
    <Switch
      {...useRowLabel()}
      checked={on}
      onCheckedChange={(checked) => patch({ [setting]: checked })}
    />
  );
}

/** A row whose control is a switch over one on/off setting. */
export function SwitchRow({
  label,
  hint,
  setting,
}: {
  label: string;
  hint?: string;
  setting: BooleanSetting;
}) {
  return (
    <Row label={label} hint={hint}>
      <SettingSwitch setting={setting} />
    </Row>
  );
}
