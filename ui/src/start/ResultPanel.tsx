import { Maximize2, X } from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { noteWording } from "../history/take";
import { useTexts } from "../store";
import { IconButton } from "../widgets/IconButton";
import { CopyButton } from "./CopyButton";
import { ResultText } from "./ResultText";
import { fadeMask, scrollFade, type ScrollFade } from "./scrollFade";

export interface ResultPanelProps {
  text: string;
  /** What the take says beside its text, or null. */
  note: string | null;
  copied: boolean;
  copies: number;
  onCopy: () => void;
  onShowAll: () => void;
  onClose: () => void;
}

/** The text of the last dictation, scrolling in the space the page leaves it. */
export function ResultPanel({
  text,
  note,
  copied,
  copies,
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
      <ResultText
        ref={scroller}
        text={text}
        data-fade={fade}
        onScroll={measure}
        style={fadeMask(fade)}
      />
      {note !== null && (
        <p
          data-part="note"
          className="mt-2 mb-0 shrink-0 text-center text-[12px] text-muted-foreground"
        >
          {noteWording(note, t)}
        </p>
      )}
      <div className="mt-3 flex shrink-0 items-center justify-center gap-1 text-muted-foreground">
        <CopyButton copied={copied} copies={copies} onCopy={onCopy} />
        {fade !== "none" && (
          <IconButton
            label={t.start.showAll}
            icon={<Maximize2 aria-hidden="true" />}
            onClick={onShowAll}
          />
        )}
        <IconButton
          label={t.common.close}
          icon={<X aria-hidden="true" />}
          onClick={onClose}
        />
      </div>
    </div>
  );
}
