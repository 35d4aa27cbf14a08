import { Keyboard, Search, Settings, UserRound } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import type { ReactNode } from "react";
import { MOD_KEY } from "../frame/platform";
import { formatWords } from "../locale";
import { useAppStore, useTexts } from "../store";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import { KeyCaps } from "../widgets/KeyCaps";
import {
  planEnding,
  planLabel,
  shortDate,
  upgradeSuggested,
  type AccountInfo,
} from "./record";
import { useAccountInfo } from "./useAccount";

/** Days before a plan's end that the menu starts offering a renewal. */
export const MENU_ENDING_DAYS = 5;

const ITEM =
  "flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 text-[13px] outline-none select-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground";

function MenuItem({
  icon,
  label,
  keys,
  onSelect,
}: {
  icon: ReactNode;
  label: string;
  keys?: string[];
  onSelect: () => void;
}) {
  return (
    <DropdownMenu.Item className={ITEM} onSelect={onSelect}>
      {icon}
      <span className="flex-1">{label}</span>
      {keys && <KeyCaps keys={keys} />}
    </DropdownMenu.Item>
  );
}

function Summary({ info }: { info: AccountInfo }) {
  const t = useTexts();
  const locale = useAppStore((state) => state.locale);
  const openPlans = useAppStore((state) => state.openPlans);
  const plan = planLabel(t, info);
  const ending = planEnding(info, MENU_ENDING_DAYS);
  const usage =
    info.monthlyWords === null
      ? t.accountMenu.unlimited(shortDate(info.planEndsAt ?? info.periodEnd, locale))
      : t.accountMenu.left(formatWords(info.remainingWords, locale), shortDate(info.periodEnd, locale));
  const upgrade = ending === null && upgradeSuggested(info);
  return (
    <div className="flex flex-col gap-1 px-2 pt-1.5 pb-2">
      <div className="flex items-baseline gap-2">
        <span className="text-[13px] font-medium">{plan}</span>
        <span className="ml-auto truncate font-mono text-[11px] text-muted-foreground">
          {info.phone ?? info.email ?? ""}
        </span>
      </div>
      <p data-part="usage" className="m-0 text-[12px] text-muted-foreground">
        {usage}
      </p>
      {ending && (
        <p data-part="ending" className="m-0 text-[12px] text-muted-foreground">
          {t.expiry.soon(plan, shortDate(ending.endsAt, locale))}
        </p>
      )}
      <DropdownMenu.Item asChild>
        <Button
          size="sm"
          variant={ending || upgrade ? "default" : "outline"}
          className="mt-1 h-7 w-full"
          onClick={() => void openPlans(ending ? "renew" : null)}
        >
          {ending ? t.expiry.renew : upgrade ? t.accountMenu.upgrade : t.accountMenu.manage}
        </Button>
      </DropdownMenu.Item>
    </div>
  );
}

export interface AccountMenuProps {
  onOpenSettings: () => void;
}

/** The start page's account corner: a sign-in pill, or the account and its menu. */
export function AccountMenu({ onOpenSettings }: AccountMenuProps) {
  const t = useTexts();
  const loading = useAppStore((state) => state.account.state === "loading");
  const info = useAccountInfo();
  const store = useAppStore.getState;

  if (loading) return null;
  if (info === null) {
    return (
      <Button
        variant="outline"
        size="sm"
        className="rounded-full!"
        onClick={() => {
          store().setSignInOpen(true);
          void store().refreshAccount();
        }}
      >
        {t.account.signIn}
      </Button>
    );
  }
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          aria-label={t.accountMenu.label}
          className={cn(
            "flex size-8 cursor-pointer items-center justify-center rounded-full border bg-background text-muted-foreground outline-none hover:text-foreground",
            "focus-visible:ring-[3px] focus-visible:ring-ring/50 data-[state=open]:bg-accent data-[state=open]:text-foreground",
          )}
        >
          <UserRound className="size-4" />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={6}
          className="z-50 w-64 rounded-md border bg-popover p-1 text-popover-foreground shadow-md"
        >
          <Summary info={info} />
          <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />
          <MenuItem
            icon={<Search className="size-4" />}
            label={t.quick.title}
            keys={[MOD_KEY, "K"]}
            onSelect={() => store().setQuickOpen(true)}
          />
          <MenuItem
            icon={<Keyboard className="size-4" />}
            label={t.quick.shortcuts}
            keys={[MOD_KEY, "/"]}
            onSelect={() => store().setShortcutsOpen(true)}
          />
          <MenuItem
            icon={<Settings className="size-4" />}
            label={t.accountMenu.settings}
            onSelect={onOpenSettings}
          />
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
