import { useCallback, useState } from "react";

/** A text to announce; a new id announces even a text said just before. */
export interface Announcement {
  text: string;
  id: number;
}

/** The latest announcement and the function that makes a new one. */
export function useAnnouncer(): [
  Announcement | null,
  (text: string) => void,
] {
  const [announcement, setAnnouncement] = useState<Announcement | null>(null);
  const announce = useCallback(
    (text: string) =>
      setAnnouncement((last) => ({ text, id: (last?.id ?? 0) + 1 })),
    [],
  );
  return [announcement, announce];
}

/**
 * Reads changes out to screen readers without taking the focus. The region is
 * always mounted, empty at first: readers only follow regions that were
 * already there when their content changed.
 */
export function LiveRegion({
  announcement,
}: {
  announcement: Announcement | null;
}) {
  return (
    <div role="status" aria-live="polite" aria-atomic="true" className="sr-only">
      {/* Keyed, so the same text said twice is a new node and heard twice. */}
      {announcement && <span key={announcement.id}>{announcement.text}</span>}
    </div>
  );
}
