import { useMemo } from "react";
import { useAppStore } from "../store";
import { readAccount, type AccountInfo } from "./record";

/** The signed-in account, or null while loading, failed or signed out. */
export function useAccountInfo(): AccountInfo | null {
  const record = useAppStore((state) =>
    state.account.state === "ready" ? state.account.account : null,
  );
  return useMemo(() => (record === null ? null : readAccount(record)), [record]);
}
