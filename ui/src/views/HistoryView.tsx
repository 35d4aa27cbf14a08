import { useTexts } from "../store";

/** Full height with its own scrolling: the list and calendar fill it. */
export function HistoryView() {
  const t = useTexts();
  return (
    <section className="h-full overflow-y-auto px-8 pt-7 pb-28">
      <h1 className="text-xl font-semibold tracking-tight">{t.app.history}</h1>
    </section>
  );
}
