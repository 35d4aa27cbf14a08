import logoDark from "../assets/logo-dark.svg";
import logoLight from "../assets/logo-light.svg";
import { useTexts } from "../store";
import { KeyCaps } from "./KeyCaps";

export interface Hint {
  keys: readonly string[];
  label: string;
}

/** The strip of key hints along the bottom of a dialog, signed with the brand. */
export function HintBar({ hints }: { hints: readonly Hint[] }) {
  const t = useTexts();
  return (
    <div className="flex items-center gap-4 border-t px-3 py-2 text-[11px] text-muted-foreground">
      {hints.map((hint, index) => (
        <span key={index} className="inline-flex items-center gap-1.5">
          <KeyCaps keys={hint.keys} size="large" />
          {hint.label}
        </span>
      ))}
      <span className="ml-auto inline-flex items-center gap-1.5">
        <img src={logoLight} alt="" className="h-5 dark:hidden" />
        <img src={logoDark} alt="" className="hidden h-5 dark:block" />
        {t.quick.brand}
      </span>
    </div>
  );
}
