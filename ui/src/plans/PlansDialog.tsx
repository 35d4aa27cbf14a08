import { useMemo, useState } from "react";
import { useAccountInfo } from "../account/useAccount";
import type { AccountInfo } from "../account/record";
import { useAppStore, useTexts } from "../store";
import type { Catalogue, JsonObject } from "../types";
import { Modal } from "../widgets/Dialog";
import { PaymentView } from "./PaymentView";
import { PlanPicker } from "./PlanPicker";
import { readOffers } from "./picker";

function PlansContent({ catalogue, account }: { catalogue: Catalogue; account: AccountInfo }) {
  const t = useTexts();
  const renew = useAppStore((state) => state.plansIntent === "renew");
  const setOpen = useAppStore((state) => state.setPlansOpen);
  const offers = useMemo(() => readOffers(catalogue), [catalogue]);
  const [order, setOrder] = useState<JsonObject | null>(null);
  // A new picker after Back: it starts from its first state again.
  const [pickers, setPickers] = useState(0);
  const close = () => setOpen(false);
  return (
    <Modal
      open
      onOpenChange={(next) => !next && close()}
      title={t.plans.title}
      hideTitle
      size="md"
      // The keyboard starts on the chosen option, the dialog's first field.
      onOpenAutoFocus={(event) => {
        const chosen = (event.target as HTMLElement | null)?.querySelector<HTMLElement>(
          '[role="radio"][aria-checked="true"]',
        );
        if (!chosen) return;
        event.preventDefault();
        chosen.focus();
      }}
    >
      {order === null ? (
        <PlanPicker
          key={pickers}
          offers={offers}
          account={account}
          renew={renew}
          onOrder={setOrder}
          onCancel={close}
        />
      ) : (
        <PaymentView
          order={order}
          offers={offers}
          onBack={() => {
            setOrder(null);
            setPickers((count) => count + 1);
          }}
          onDone={close}
        />
      )}
    </Modal>
  );
}

/**
 * Plans and payment, for a signed-in user once the catalogue is loaded.
 * Closing drops everything: an order left pending is followed no further.
 */
export function PlansDialog() {
  const open = useAppStore((state) => state.plansOpen);
  const catalogue = useAppStore((state) => state.catalogue);
  const account = useAccountInfo();
  if (!open || catalogue === null || account === null) return null;
  return <PlansContent catalogue={catalogue} account={account} />;
}
