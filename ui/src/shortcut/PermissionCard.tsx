import { toast } from "sonner";
import { errorText } from "../api";
import { useTexts } from "../store";
import { Button } from "../widgets/Button";

export interface PermissionCardProps {
  title: string;
  body: string;
  /** Asks for the permission; the answer says whether it is granted now. */
  ask: () => Promise<boolean>;
  onGranted: () => void;
}

/** A missing permission, with the button that asks for it. */
export function PermissionCard({ title, body, ask, onGranted }: PermissionCardProps) {
  const t = useTexts();
  const onAsk = async () => {
    try {
      if (await ask()) onGranted();
      else toast.info(t.settings.grantToast);
    } catch (failure) {
      toast.error(errorText(failure));
    }
  };
  return (
    <div role="alert" className="flex flex-col gap-2 rounded-lg border bg-card p-4">
      <p className="m-0 text-[13px] font-medium">{title}</p>
      <p className="m-0 text-[13px] text-muted-foreground">{body}</p>
      <div>
        <Button variant="outline" size="sm" onClick={() => void onAsk()}>
          {t.settings.askPermission}
        </Button>
      </div>
    </div>
  );
}
