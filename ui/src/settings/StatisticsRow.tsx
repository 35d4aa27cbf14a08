// Clears the usage numbers behind the history's calendar, after asking.
import { useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { useTexts } from "../store";
import { Button } from "../widgets/Button";
import { ConfirmAlert } from "../widgets/Dialog";
import { Row } from "../widgets/SettingsLayout";

export function StatisticsRow() {
  const t = useTexts();
  const [confirming, setConfirming] = useState(false);
  return (
    <Row label={t.settings.usage} hint={t.settings.usageHint}>
      <Button variant="outline" size="sm" onClick={() => setConfirming(true)}>
        {t.settings.clearUsage}
      </Button>
      <ConfirmAlert
        open={confirming}
        onOpenChange={setConfirming}
        title={t.settings.clearUsageTitle}
        body={t.settings.clearUsageBody}
        cancelLabel={t.common.cancel}
        confirmLabel={t.settings.clearUsage}
        destructive
        onConfirm={() => {
          setConfirming(false);
          Api.clearUsage().catch((failure: unknown) =>
            toast.error(errorText(failure)),
          );
        }}
      />
    </Row>
  );
}
