import { Check, Copy } from "lucide-react";
import { useTexts } from "../store";
import { IconButton } from "../widgets/IconButton";
import { LiveRegion } from "../widgets/LiveRegion";

export interface CopyButtonProps {
  copied: boolean;
  /** How many copies have worked so far: each one is announced anew. */
  copies: number;
  onCopy: () => void;
}

/** Copies the result; a check mark stands in for the icon just after. */
export function CopyButton({ copied, copies, onCopy }: CopyButtonProps) {
  const t = useTexts();
  return (
    <>
      <IconButton
        label={t.common.copyText}
        data-copied={copied}
        onClick={onCopy}
        icon={
          copied ? <Check aria-hidden="true" /> : <Copy aria-hidden="true" />
        }
      />
      {/* Beside each button: the full-text dialog hides the rest of the page
          from screen readers while it is open. */}
      <LiveRegion
        announcement={copied ? { text: t.start.copied, id: copies } : null}
      />
    </>
  );
}
