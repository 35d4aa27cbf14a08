// The overlay window's page: the pill alone, with only the code, styles and
// font it draws with.
import "@fontsource/ibm-plex-mono/500.css";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { pageReady } from "../bridge";
import { setDocumentLanguage, setTheme } from "../theme";
import { OverlayView } from "./OverlayView";
import "./overlay.css";
import { startOverlay, useOverlayStore } from "./overlayStore";

setTheme("system");
setDocumentLanguage(useOverlayStore.getState().locale);

const container = document.getElementById("root");
if (!container) throw new Error("overlay.html has no #root element");

// Listening starts before the first render and the page announces itself only
// after it, so no event the back end held for the page is missed.
startOverlay();
const root = createRoot(container);
flushSync(() =>
  root.render(
    <StrictMode>
      <OverlayView />
    </StrictMode>,
  ),
);

pageReady().catch((error: unknown) => {
  console.error("could not announce that the page is ready:", error);
});
