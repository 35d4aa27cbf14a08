import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";

/** How long the copy button shows its check mark. */
export const COPIED_MS = 1400;

/**
 * Copies a text through the back end and says so for a moment. The panel and
 * the full-text dialog share one such state.
 */
export function useCopy() {
  const [copied, setCopied] = useState(false);
  const [copies, setCopies] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const reset = useCallback(() => {
    clearTimeout(timer.current);
    setCopied(false);
  }, []);

  const copy = useCallback(async (text: string) => {
    try {
      await Api.copyText(text);
    } catch (failure) {
      toast.error(errorText(failure));
      return;
    }
    clearTimeout(timer.current);
    setCopied(true);
    setCopies((n) => n + 1);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);
  return { copied, copies, copy, reset };
}
