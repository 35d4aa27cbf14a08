// Shows the month's card and hands it to the desktop: saved into Downloads or
// copied as a picture. Neither button works before the picture exists.
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import type { CardData } from "../calendar/cardData";
import { useTexts } from "../store";
import { Button } from "../widgets/Button";
import { Modal } from "../widgets/Dialog";
import { Spinner } from "../widgets/Spinner";
import { drawCard, type CardEnv } from "./ShareCard";

export interface ShareDialogProps {
  card: CardData;
  title: string;
  /** "YYYY-MM" of the shown month, the saved file's name. */
  month: string;
  onClose: () => void;
  /** Where the card is drawn; the browser's own unless a test says. */
  env?: CardEnv;
}

// The page's content security policy lets images come from the page itself
// and from data: addresses only, so the preview is a data: address of the
// picture rather than an object address, which the policy would refuse.
function dataAddress(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () =>
      reject(reader.error ?? new Error("could not read the picture"));
    reader.readAsDataURL(blob);
  });
}

interface Picture {
  address: string;
  bytes: Uint8Array;
}

export function ShareDialog({
  card,
  title,
  month,
  onClose,
  env,
}: ShareDialogProps) {
  const t = useTexts();
  const [picture, setPicture] = useState<Picture | null>(null);
  // The fonts and images the card waits for can take seconds to come: until
  // the picture is there (or drawing failed) the box says it is on its way.
  const [drawing, setDrawing] = useState(true);

  useEffect(() => {
    let open = true;
    setPicture(null);
    setDrawing(true);
    drawCard(card, env)
      .then(async (blob) => {
        const [buffer, address] = await Promise.all([
          blob.arrayBuffer(),
          dataAddress(blob),
        ]);
        if (open) setPicture({ address, bytes: new Uint8Array(buffer) });
      })
      .catch((failure: unknown) => {
        if (open) toast.error(errorText(failure));
      })
      .finally(() => {
        if (open) setDrawing(false);
      });
    return () => {
      open = false;
    };
  }, [card, env]);

  const run = async (action: () => Promise<unknown>, success: string) => {
    try {
      await action();
      toast.success(success);
    } catch (failure) {
      toast.error(errorText(failure));
    }
  };

  return (
    <Modal
      open
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
      title={t.calendar.shareTitle(title)}
      className="sm:max-w-[24rem]"
    >
      {/* The card's top band is nearly the dark dialog's colour and its paper
          the light one's: a ring outlines the picture in both themes without
          taking room from it. */}
      <div
        data-part="card-preview"
        className="mt-4 aspect-[1080/1440] w-full overflow-hidden rounded-lg bg-muted ring-1 ring-border"
      >
        {picture ? (
          <img src={picture.address} alt="" className="size-full" />
        ) : (
          drawing && (
            <p
              role="status"
              className="m-0 flex size-full items-center justify-center gap-2 text-[13px] text-muted-foreground"
            >
              <Spinner />
              {t.calendar.preparingCard}
            </p>
          )
        )}
      </div>
      <div className="mt-4 flex justify-end gap-2">
        <Button
          variant="outline"
          disabled={picture === null}
          onClick={() =>
            picture &&
            void run(
              () => Api.saveImage(picture.bytes, month),
              t.calendar.imageSaved,
            )
          }
        >
          {t.calendar.saveImage}
        </Button>
        <Button
          disabled={picture === null}
          onClick={() =>
            picture &&
            void run(() => Api.copyImage(picture.bytes), t.calendar.imageCopied)
          }
        >
          {t.calendar.copyImage}
        </Button>
      </div>
    </Modal>
  );
}
