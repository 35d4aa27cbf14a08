// The overlay window's page: the pill alone, with only the code, styles and
// font it draws with.
import "@fontsource/ibm-plex-mono/500.css";
import { mountPage } from "../mount";
import { setDocumentLanguage, setTheme } from "../theme";
import { OverlayView } from "./OverlayView";
import "./overlay.css";
import { startOverlay, useOverlayStore } from "./overlayStore";

setTheme("system");
setDocumentLanguage(useOverlayStore.getState().locale);

// Listening starts before the first render, and the page announces itself only
// after it, so no event the back end held for the page is missed.
startOverlay();
mountPage(<OverlayView />);
