// The page's buttons: primary (the one main action of a screen), quiet (every
// other action), danger (destructive confirmations) and link (inline text).
import type { ButtonHTMLAttributes } from "react";

export type ButtonVariant = "primary" | "quiet" | "danger" | "link";

const BASE =
  "inline-flex items-center justify-center gap-2 rounded-lg font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-55";

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "px-4 py-2.5 bg-[var(--lk-accent-bg)] text-[var(--lk-accent-fg)] hover:brightness-110 shadow-sm",
  quiet: "px-3.5 py-2 bg-[var(--lk-quiet-bg)] text-[var(--lk-fg)] hover:brightness-95 dark:hover:brightness-125 border border-[var(--lk-border)]",
  danger: "px-4 py-2.5 bg-[var(--lk-danger-btn)] text-white dark:text-[#2a0a08] hover:brightness-110 shadow-sm",
  link: "px-1 py-0.5 text-[var(--lk-accent)] underline underline-offset-2 hover:no-underline",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  wide?: boolean;
}

export function Button({ variant = "quiet", wide, className = "", type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={`${BASE} ${VARIANTS[variant]} ${wide ? "w-full" : ""} ${className}`} {...rest} />;
}
