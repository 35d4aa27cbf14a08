import {
  Check,
  Copy,
  GripVertical,
  LoaderCircle,
  RotateCw,
} from "lucide-react";
import { memo, useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { startDrag } from "../folders/drag";
import { useCopy } from "../start/useCopy";
import { useDocumentLocale, useTexts } from "../store";
import type { Folder, Take } from "../types";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import { clampText } from "../widgets/clampText";
import { IconButton } from "../widgets/IconButton";
import { LongText, type TextBudget } from "../widgets/LongText";
import { Tooltip } from "../widgets/Tooltip";
import { clockTime, minutesSeconds } from "./days";
import { RecordingPlayer } from "./RecordingPlayer";
import { isEdited, isFailed, noteOf, noteWording, shownText } from "./take";
import { TakeEditor } from "./TakeEditor";
import { TakeMenu } from "./TakeMenu";

export interface TakeItemProps {
  take: Take;
  folders: readonly Folder[];
  /** Whether the meta line names the take's category. */
  showFolder: boolean;
  /** Reloads the page's lists after a change. */
  onChanged: () => void;
}

/**
 * How much of a take's text a row lays out before "Show more": more than a
 * long dictation, far less than a take stored before texts were bounded, which
 * may be megabytes of one word or of line breaks.
 */
export const TAKE_PREVIEW: TextBudget = { chars: 2_000, lines: 20 };
// The drag label shows a line or two at most.
const DRAG_LABEL: TextBudget = { chars: 200, lines: 3 };

async function run(action: () => Promise<unknown>, then: () => void) {
  try {
    await action();
  } catch (failure) {
    toast.error(errorText(failure));
    return;
  }
  then();
}

// Typing in the search field, or a reload that changed one take, must not
// redraw every other take: an item redraws only when what it shows changed.
export const TakeItem = memo(function TakeItem({
  take,
  folders,
  showFolder,
  onChanged,
}: TakeItemProps) {
  const t = useTexts();
  const locale = useDocumentLocale();
  const [editing, setEditing] = useState(false);
  const [originalShown, setOriginalShown] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [retranscribing, setRetranscribing] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const textCopy = useCopy();
  const originalCopy = useCopy();

  // A row the list carried only the start of: the whole take is fetched once,
  // when its text is to be copied, edited or read further.
  const [fetched, setFetched] = useState<{ of: Take; whole: Take } | null>(
    null,
  );
  const full = fetched !== null && fetched.of === take ? fetched.whole : take;
  const partial = full.clipped === true;
  const withWhole = (then: (whole: Take) => void) => {
    if (!partial) {
      then(full);
      return;
    }
    Api.getTake(take.id).then(
      (whole) => {
        setFetched({ of: take, whole });
        then(whole);
      },
      (failure) => toast.error(errorText(failure)),
    );
  };

  const failed = isFailed(full);
  const edited = isEdited(full);
  const text = shownText(full);
  const note = noteOf(full);
  const folder =
    take.folderId === null
      ? undefined
      : folders.find((f) => f.id === take.folderId);

  const finishEditing = (draft: string | null) => {
    setEditing(false);
    if (draft === null || draft.trim() === full.output.trim()) return;
    void run(() => Api.editTake(take.id, draft), onChanged);
  };

  const retranscribe = async () => {
    setRetranscribing(true);
    try {
      await Api.retranscribeTake(take.id);
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      setRetranscribing(false);
      onChanged();
    }
  };

  return (
    <article
      data-take={take.id}
      className="group relative rounded-lg py-2.5 pr-2 pl-7 transition-colors hover:bg-card/70"
    >
      {!editing && (
        <Tooltip content={t.history.dragToCategory}>
          <div
            draggable
            data-part="drag-handle"
            onDragStart={(event) =>
              startDrag(
                event,
                { kind: "take", id: take.id },
                clampText(text, DRAG_LABEL.chars, DRAG_LABEL.lines).head ||
                  t.history.dragFallback,
              )
            }
            className="absolute top-2.5 left-1 flex h-6 w-5 cursor-grab items-center justify-center rounded text-muted-foreground opacity-0 group-hover:opacity-100 active:cursor-grabbing"
          >
            <GripVertical className="size-4" aria-hidden="true" />
          </div>
        </Tooltip>
      )}

      {editing ? (
        <TakeEditor initial={full.output} onDone={finishEditing} />
      ) : (
        <LongText
          data-part="text"
          text={text}
          budget={TAKE_PREVIEW}
          partial={partial}
          onMore={() => withWhole(() => {})}
          className={cn(
            "text-[14px] leading-relaxed [overflow-wrap:anywhere] whitespace-pre-wrap select-text",
            failed && "text-muted-foreground",
          )}
        />
      )}

      {note !== null && !editing && (
        <p
          data-part="note"
          className="mt-1 text-[12px] [overflow-wrap:anywhere] text-muted-foreground"
        >
          {noteWording(note, t)}
        </p>
      )}

      {edited && originalShown && !editing && (
        <div
          data-part="original"
          className="mt-2 border-l-2 border-border pl-3"
        >
          <div className="flex items-center gap-1 text-[11px] text-muted-foreground">
            {t.history.asHeard}
            <IconButton
              label={t.history.copyOriginal}
              size="icon-sm"
              className="size-6"
              onClick={() =>
                withWhole((whole) => void originalCopy.copy(whole.transcript))
              }
              icon={
                originalCopy.copied ? (
                  <Check aria-hidden="true" />
                ) : (
                  <Copy aria-hidden="true" />
                )
              }
            />
          </div>
          <LongText
            text={full.transcript}
            budget={TAKE_PREVIEW}
            partial={partial}
            onMore={() => withWhole(() => {})}
            className="text-[13px] leading-relaxed [overflow-wrap:anywhere] whitespace-pre-wrap text-muted-foreground"
          />
        </div>
      )}

      <div className="mt-1 flex min-h-8 items-center gap-1 text-[12px] text-muted-foreground">
        {/* One run of text, so the toggle follows the meta line after a
            space of its own, as the line reads aloud and when copied. */}
        <span>
          <span data-part="meta" className="machine">
            {clockTime(take.createdAt, locale)} ·{" "}
            {minutesSeconds(take.durationMs)}
            {showFolder && folder ? ` · ${folder.name}` : ""}
          </span>
          {edited && (
            <>
              {" "}
              <Tooltip
                content={
                  originalShown ? t.history.hideOriginal : t.history.showOriginal
                }
              >
                <button
                  type="button"
                  data-part="edited"
                  aria-expanded={originalShown}
                  onClick={() => setOriginalShown((shown) => !shown)}
                  className="cursor-pointer rounded px-0.5 underline-offset-2 outline-none hover:underline focus-visible:ring-[3px] focus-visible:ring-ring/50"
                >
                  {t.history.edited}
                </button>
              </Tooltip>
            </>
          )}
        </span>
        {failed && <span className="text-destructive">{t.history.failed}</span>}
        {failed && take.audioFile !== null && (
          <Tooltip content={t.history.retranscribe}>
            <Button
              variant="ghost"
              size="sm"
              className="h-6 px-2 text-[12px]"
              disabled={retranscribing}
              onClick={() => void retranscribe()}
            >
              {retranscribing ? (
                <LoaderCircle
                  className="size-3.5 animate-spin"
                  aria-hidden="true"
                />
              ) : (
                <RotateCw className="size-3.5" aria-hidden="true" />
              )}
              {retranscribing
                ? t.history.retranscribing
                : t.history.retranscribe}
            </Button>
          </Tooltip>
        )}
        <div
          data-part="actions"
          className={cn(
            "ml-auto flex items-center gap-0.5 opacity-0 group-hover:opacity-100 focus-within:opacity-100",
            menuOpen && "opacity-100",
          )}
        >
          {take.audioFile !== null && <RecordingPlayer takeId={take.id} />}
          {!failed && (
            <IconButton
              label={t.common.copyText}
              data-copied={textCopy.copied}
              onClick={() =>
                withWhole((whole) => void textCopy.copy(whole.output))
              }
              icon={
                textCopy.copied ? (
                  <Check aria-hidden="true" />
                ) : (
                  <Copy aria-hidden="true" />
                )
              }
            />
          )}
          <TakeMenu
            take={take}
            failed={failed}
            folders={folders}
            onOpenChange={setMenuOpen}
            onEdit={() => withWhole(() => setEditing(true))}
            onMove={(folderId) =>
              void run(() => Api.moveTake(take.id, folderId), onChanged)
            }
            onDelete={() => setConfirming(true)}
          />
        </div>
      </div>

      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={t.history.deleteTitle}
        body={t.history.deleteBody}
        onConfirm={() => void run(() => Api.deleteTake(take.id), onChanged)}
      />
    </article>
  );
});
