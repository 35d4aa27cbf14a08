import { Maximize2, X } from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { useTexts } from "../store";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import { Tooltip } from "../widgets/Tooltip";
import { CopyButton, RESULT_TEXT } from "./CopyButton";
import { fadeMask, scrollFade, type ScrollFade } from "./scrollFade";

export interface ResultPanelProps {
  text: string;
  copied: boolean;
  onCopy: () => void;
  onShowAll: () => void;
  onClose: () => void;
}

/** The text of the last dictation, scrolling in the space the page leaves it. */
export function ResultPanel({
  text,
  copied,
  onCopy,
  onShowAll,
  onClose,
}: ResultPanelProps) {
  const t = useTexts();
  const scroller = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState<ScrollFade>("none");

  const measure = useCallback(() => {
    if (scroller.current) setFade(scrollFade(scroller.current));
  }, []);

  useLayoutEffect(measure, [text, measure]);
  useEffect(() => {
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [measure]);

  return (
    // Keyed on the text, so each new result fades in afresh.
    <div
      key={text}
      data-part="result"
      className="fade-in flex min-h-0 w-full flex-col"
    >
      <div
        ref={scroller}
        data-fade={fade}
        onScroll={measure}
        style={fadeMask(fade)}
        className="min-h-0 overflow-y-auto"
      >
        <p className={cn(RESULT_TEXT, "m-0")}>{text}</p>
      </div>
      <div className="mt-3 flex shrink-0 items-center justify-center gap-1 text-muted-foreground">
        <CopyButton copied={copied} onCopy={onCopy} />
        {fade !== "none" && (
          <Tooltip content={t.start.showAll}>
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={t.start.showAll}
              onClick={onShowAll}
            >
              <Maximize2 aria-hidden="true" />
            </Button>
          </Tooltip>
        )}
        <Tooltip content={t.common.close}>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={t.common.close}
            onClick={onClose}
          >
            <X aria-hidden="true" />
          </Button>
        </Tooltip>
      </div>
    </div>
  );
}
