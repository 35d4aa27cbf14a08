import type { ReactNode } from "react";
import { Button, type ButtonProps } from "./Button";
import { Tooltip } from "./Tooltip";

export interface IconButtonProps
  extends Omit<ButtonProps, "children" | "aria-label"> {
  /** Names the button for assistive technology and shows as its tooltip. */
  label: string;
  icon: ReactNode;
}

/**
 * A small ghost button that shows only an icon. The one label serves as the
 * accessible name and the tooltip, so the two cannot drift apart.
 */
export function IconButton({
  label,
  icon,
  size = "icon-sm",
  variant = "ghost",
  ...props
}: IconButtonProps) {
  return (
    <Tooltip content={label}>
      <Button variant={variant} size={size} aria-label={label} {...props}>
        {icon}
      </Button>
    </Tooltip>
  );
}
