import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import App from "./App";
import { pageReady } from "./bridge";
import "./index.css";

const container = document.getElementById("root");
if (!container) throw new Error("index.html has no #root element");

// Render synchronously so the first commit, including the effects that
// register listeners, is done before the back end releases held events.
const root = createRoot(container);
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);

pageReady().catch((error: unknown) => {
  console.error("could not announce that the page is ready:", error);
});
