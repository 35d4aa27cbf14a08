import { useLayoutEffect } from "react";

// Both windows load the same page; the overlay window is opened at this route.
const OVERLAY_ROUTE = "#/overlay";

function MainView() {
  return (
    <main className="main-view">
      <h1 className="product-name">Quillowind</h1>
    </main>
  );
}

function OverlayView() {
  // The overlay window is transparent: the class drops every background and
  // scrollbar the page would otherwise paint over the desktop.
  useLayoutEffect(() => {
    const root = document.documentElement;
    root.classList.add("overlay");
    return () => root.classList.remove("overlay");
  }, []);
  return null;
}

export default function App() {
  return window.location.hash === OVERLAY_ROUTE ? (
    <OverlayView />
  ) : (
    <MainView />
  );
}
