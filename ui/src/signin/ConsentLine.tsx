import { Check } from "lucide-react";
import { toast } from "sonner";
import { errorText, openLink } from "../api";
import { useTexts } from "../store";
import { cn } from "../widgets/cn";

/** The maker's web site, where the terms and the privacy policy live. */
export const SITE = "https://quillowind.com";

export interface ConsentLineProps {
  ticked: boolean;
  onToggle: () => void;
  /** Blocked submits since the last quiet moment; above 0 the line asks to be ticked. */
  nudges: number;
}

function open(path: string) {
  openLink(SITE + path).catch((failure: unknown) => toast.error(errorText(failure)));
}

/** The box to tick before signing in, with the two documents it agrees to. */
export function ConsentLine({ ticked, onToggle, nudges }: ConsentLineProps) {
  const t = useTexts();
  const agree = t.signIn.agree;
  const nudging = nudges > 0 && !ticked;
  return (
    <div className="relative mt-1 flex justify-center">
      {nudging && (
        <div
          role="status"
          className="absolute bottom-full mb-2 rounded-md bg-foreground px-2.5 py-1.5 text-[12px] text-background shadow-md"
        >
          {t.signIn.tickFirst}
          <span className="absolute top-full left-1/2 -translate-x-1/2 border-x-[5px] border-t-[5px] border-x-transparent border-t-foreground" />
        </div>
      )}
      <p
        // A new key restarts the shake for every blocked submit.
        key={nudging ? nudges : 0}
        data-part="consent"
        className={cn(
          "m-0 text-center text-[12px] leading-relaxed text-muted-foreground",
          nudging && "animate-[qw-shake_0.4s_ease-in-out]",
        )}
      >
        <button
          type="button"
          role="checkbox"
          aria-checked={ticked}
          aria-label={agree.before + agree.terms + agree.and + agree.privacy}
          onClick={onToggle}
          className={cn(
            "mr-1.5 inline-flex size-3.5 cursor-pointer items-center justify-center rounded-full border border-input align-[-2px] outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
            ticked && "border-primary bg-primary text-primary-foreground",
            nudging && "ring-2 ring-destructive/60",
          )}
        >
          {ticked && <Check className="size-2.5" strokeWidth={3} />}
        </button>
        <span className="cursor-pointer" onClick={onToggle}>
          {agree.before}
        </span>
        <button type="button" className="cursor-pointer text-foreground hover:underline" onClick={() => open("/terms/")}>
          {agree.terms}
        </button>
        {agree.and}
        <button type="button" className="cursor-pointer text-foreground hover:underline" onClick={() => open("/privacy/")}>
          {agree.privacy}
        </button>
      </p>
    </div>
  );
}
