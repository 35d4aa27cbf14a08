// The layout kit of the settings page. Every settings row of the application
// is built from these three pieces, so the page reads as one list whoever
// wrote a row:
//
//   <Page title="Settings" description="…" actions={<Button … />}>
//     <Section title="General" description="…">
//       <Row label="Language" hint="…">
//         <Select … {...useRowLabel()} />          // the control
//       </Row>
//       <Row label="Notes" stacked>
//         <textarea … />                            // full width below
//       </Row>
//     </Section>
//   </Page>
//
// - `Page`: title, optional description and actions (right end of the
//   header), children. A centred column at most 48 rem wide.
// - `Section`: title, optional description, children, optional className.
//   The children sit in one card, separated by divider lines.
// - `Row`: label, optional hint (a text or elements), children (the control),
//   stacked (default false: the control at the right end, never shrunk; true:
//   everything in one column, the control at full width).
// - `useRowLabel()`: inside a row's control, the aria props that name the
//   control by the row's label and describe it by the row's hint. A control
//   that has a visible name of its own needs none of it.
import {
  createContext,
  useContext,
  useId,
  type ReactNode,
} from "react";
import { cn } from "./cn";

export interface PageProps {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
}

export function Page({ title, description, actions, children }: PageProps) {
  return (
    <div className="mx-auto w-full max-w-[48rem] px-8 pb-24">
      <header className="mb-7 flex items-start justify-between gap-4">
        <div className="min-w-0">
          <h1 className="m-0 text-[20px] font-semibold tracking-tight">
            {title}
          </h1>
          {description && (
            <p className="m-0 mt-1 text-[13px] text-muted-foreground">
              {description}
            </p>
          )}
        </div>
        {actions && (
          <div className="flex shrink-0 items-center gap-2">{actions}</div>
        )}
      </header>
      {children}
    </div>
  );
}

export interface SectionProps {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function Section({
  title,
  description,
  children,
  className,
}: SectionProps) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className={cn("mb-8", className)}>
      <h2
        id={titleId}
        className="m-0 mb-2 px-1 text-[12px] font-medium text-muted-foreground"
      >
        {title}
      </h2>
      {description && (
        <p className="m-0 mb-2 px-1 text-[13px] text-muted-foreground">
          {description}
        </p>
      )}
      <div className="divide-y divide-border overflow-hidden rounded-lg border bg-card text-card-foreground">
        {children}
      </div>
    </section>
  );
}

interface RowIds {
  labelId: string;
  hintId: string | undefined;
}

const RowContext = createContext<RowIds | null>(null);

/**
 * For a row's control: aria-labelledby and aria-describedby pointing at the
 * row's label and hint. Outside a row it gives nothing.
 */
export function useRowLabel(): {
  "aria-labelledby"?: string;
  "aria-describedby"?: string;
} {
  const ids = useContext(RowContext);
  if (!ids) return {};
  return {
    "aria-labelledby": ids.labelId,
    ...(ids.hintId ? { "aria-describedby": ids.hintId } : {}),
  };
}

export interface RowProps {
  label: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
  stacked?: boolean;
}

export function Row({ label, hint, children, stacked = false }: RowProps) {
  const id = useId();
  const labelId = `${id}label`;
  const hasHint = hint !== undefined && hint !== null && hint !== false;
  const hintId = hasHint ? `${id}hint` : undefined;
  return (
    <RowContext.Provider value={{ labelId, hintId }}>
      <div
        role="group"
        aria-labelledby={labelId}
        data-row=""
        className={cn(
          "flex gap-3 px-4 py-3",
          stacked ? "flex-col items-stretch" : "items-center",
        )}
      >
        <div className="min-w-0 flex-1">
          <div id={labelId} className="text-[13px] font-medium">
            {label}
          </div>
          {hasHint && (
            <div id={hintId} className="mt-0.5 text-[12px] text-muted-foreground">
              {hint}
            </div>
          )}
        </div>
        {children !== undefined && (
          <div className={cn(stacked ? "w-full" : "ml-auto shrink-0")}>
            {children}
          </div>
        )}
      </div>
    </RowContext.Provider>
  );
}
