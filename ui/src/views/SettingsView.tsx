import { useTexts } from "../store";

export function SettingsView() {
  const t = useTexts();
  return (
    <section className="mx-auto w-full max-w-3xl px-8">
      <h1 className="text-xl font-semibold tracking-tight">{t.app.settings}</h1>
    </section>
  );
}
