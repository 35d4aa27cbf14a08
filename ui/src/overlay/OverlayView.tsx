import { useLayoutEffect } from "react";
import { useAppStore } from "../store";
import { cn } from "../widgets/cn";
import { pillLook } from "./pillLook";
import { StageStrip } from "./StageStrip";

/** What the overlay window shows: one pill with the dictation's strip. */
export function OverlayView() {
  const stage = useAppStore((state) => state.status.stage);
  const level = useAppStore((state) => state.level);
  // The overlay window is transparent: the class drops every background and
  // scrollbar the page would otherwise paint over the desktop.
  useLayoutEffect(() => {
    const root = document.documentElement;
    root.classList.add("overlay");
    return () => root.classList.remove("overlay");
  }, []);
  return (
    <div
      data-window="overlay"
      className="overlay-view flex h-screen w-screen items-center justify-center p-3"
    >
      <div
        data-part="pill"
        className={cn(
          "flex h-[52px] w-full items-center rounded-full px-5 shadow-lg",
          pillLook(stage),
        )}
      >
        <StageStrip stage={stage} level={level} />
      </div>
    </div>
  );
}
