import { toast } from "sonner";
import { Api, errorText } from "../api";
import { useTexts } from "../store";

/** The start page's line for a denied permission to type into other apps. */
export function PermissionPrompt({
  onAnswer,
}: {
  onAnswer: (granted: boolean) => void;
}) {
  const t = useTexts();
  const allow = async () => {
    try {
      const granted = await Api.requestAccessibility();
      onAnswer(granted);
      if (!granted) toast.info(t.start.accessibilityToast);
    } catch (failure) {
      toast.error(errorText(failure));
    }
  };
  return (
    <p data-part="permission" className="m-0 text-center text-[13px] text-muted-foreground">
      {t.start.accessibility}{" "}
      <button
        type="button"
        onClick={() => void allow()}
        className="cursor-pointer underline underline-offset-2 hover:text-foreground"
      >
        {t.start.allow}
      </button>
    </p>
  );
}
