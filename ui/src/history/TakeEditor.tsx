import { useLayoutEffect, useRef, useState } from "react";

export interface TakeEditorProps {
  initial: string;
  /** Called once, with the draft when saving or null when Escape was pressed. */
  onDone: (draft: string | null) => void;
}

// The field grows with its text instead of scrolling inside the list.
function fit(field: HTMLTextAreaElement) {
  field.style.height = "auto";
  field.style.height = `${field.scrollHeight}px`;
}

/**
 * The multi-line field that stands in for a take's text while it is edited.
 * Ctrl+Enter (or Cmd+Enter) and leaving the field save; Escape does not, and
 * the blur that follows Escape must not save either.
 */
export function TakeEditor({ initial, onDone }: TakeEditorProps) {
  const [draft, setDraft] = useState(initial);
  const field = useRef<HTMLTextAreaElement>(null);
  const finished = useRef(false);

  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    fit(element);
    element.focus();
    element.setSelectionRange(element.value.length, element.value.length);
  }, []);

  const finish = (value: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(value);
  };

  return (
    <textarea
      ref={field}
      value={draft}
      rows={1}
      onChange={(event) => {
        setDraft(event.target.value);
        fit(event.target);
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          finish(null);
        } else if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
          event.preventDefault();
          finish(draft);
        }
      }}
      onBlur={() => finish(draft)}
      className="block w-full resize-none overflow-hidden rounded-md border border-input bg-card px-2 py-1.5 text-[14px] leading-relaxed outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
    />
  );
}
