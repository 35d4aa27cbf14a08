import "@fontsource-variable/instrument-sans";
import "@fontsource-variable/noto-sans-sc";
import "@fontsource/ibm-plex-mono/400.css";
import "@fontsource/ibm-plex-mono/500.css";
import "@fontsource/ibm-plex-mono/600.css";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { pageReady } from "./bridge";
import { MainWindow } from "./frame/MainWindow";
import "./index.css";
import { browserLanguages, detectLocale } from "./locale";
import { setDocumentLanguage, setTheme } from "./theme";

// Until the stored settings arrive, follow the system's theme and the
// browser's language.
setTheme("system");
setDocumentLanguage(detectLocale(browserLanguages()));

const container = document.getElementById("root");
if (!container) throw new Error("index.html has no #root element");

// Render synchronously so the first commit, including the effects that
// register listeners, is done before the back end releases held events.
const root = createRoot(container);
flushSync(() =>
  root.render(
    <StrictMode>
      <MainWindow />
    </StrictMode>,
  ),
);

pageReady().catch((error: unknown) => {
  console.error("could not announce that the page is ready:", error);
});
