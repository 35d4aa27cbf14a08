import { Api } from "../api";
import { PermissionCard } from "../shortcut/PermissionCard";
import { usePermissions } from "../shortcut/usePermissions";
import { useTexts } from "../store";

/**
 * Above the settings: what the application may not do yet. Hearing the
 * shortcut needs no permission on this system, so only typing into other
 * apps can be missing.
 */
export function PermissionCards() {
  const t = useTexts();
  const { accessibility, setAccessibility } = usePermissions();
  if (accessibility !== false) return null;
  return (
    <div className="mb-8 flex flex-col gap-3">
      <PermissionCard
        title={t.settings.accessibilityTitle}
        body={t.settings.accessibilityBody}
        ask={Api.requestAccessibility}
        onGranted={() => setAccessibility(true)}
      />
    </div>
  );
}
