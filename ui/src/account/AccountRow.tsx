import type { ReactNode } from "react";

export interface AccountRowProps {
  label: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
}

/** One settings line of the account: what it is, a hint, and its control. */
export function AccountRow({ label, hint, children }: AccountRowProps) {
  return (
    <div data-part="row" className="flex items-center gap-4 px-4 py-3">
      <div className="min-w-0 flex-1">
        <div className="text-[13px] font-medium">{label}</div>
        {hint !== undefined && <div className="mt-0.5 text-[12px] text-muted-foreground">{hint}</div>}
      </div>
      {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}
