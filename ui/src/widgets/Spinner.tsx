import { LoaderCircle } from "lucide-react";
import { cn } from "./cn";

/** A turning circle for work under way; the text beside it says what. */
export function Spinner({ className }: { className?: string }) {
  return <LoaderCircle aria-hidden="true" className={cn("size-4 animate-spin", className)} />;
}
