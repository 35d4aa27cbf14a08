import "@fontsource-variable/instrument-sans";
import "@fontsource-variable/noto-sans-sc";
import "@fontsource/ibm-plex-mono/400.css";
import "@fontsource/ibm-plex-mono/500.css";
import "@fontsource/ibm-plex-mono/600.css";
import { MainWindow } from "./frame/MainWindow";
import "./index.css";
import { browserLanguages, detectLocale } from "./locale";
import { mountPage } from "./mount";
import { setDocumentLanguage, setTheme } from "./theme";

// Until the stored settings arrive, follow the system's theme and the
// browser's language.
setTheme("system");
setDocumentLanguage(detectLocale(browserLanguages()));

mountPage(<MainWindow />);
