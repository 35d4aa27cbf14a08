import { Check, Copy } from "lucide-react";
import { useTexts } from "../store";
import { Button } from "../widgets/Button";
import { Tooltip } from "../widgets/Tooltip";

export interface CopyButtonProps {
  copied: boolean;
  onCopy: () => void;
}

/** Copies the result; a check mark stands in for the icon just after. */
export function CopyButton({ copied, onCopy }: CopyButtonProps) {
  const t = useTexts();
  return (
    <Tooltip content={t.common.copyText}>
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label={t.common.copyText}
        data-copied={copied}
        onClick={onCopy}
      >
        {copied ? <Check aria-hidden="true" /> : <Copy aria-hidden="true" />}
      </Button>
    </Tooltip>
  );
}

/** How a dictated text reads, in the panel and in the full-text dialog. */
export const RESULT_TEXT =
  "text-left text-[15px] leading-[1.65] whitespace-pre-wrap select-text [overflow-wrap:anywhere]";
