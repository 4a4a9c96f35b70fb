// Small shared pieces of the benefits panel: control styles and limb names.
import type { LimbTag } from "../bridge";

export const selectClass =
  "rounded-md border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-2 py-1 text-sm text-[var(--lk-fg)] disabled:opacity-60";
export const inputClass =
  "rounded-md border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-2 py-1 text-sm text-[var(--lk-fg)] placeholder:text-[var(--lk-muted)] disabled:opacity-60";
export const smallButton = "!px-2.5 !py-1 text-sm";

export const LIMBS: { value: LimbTag; label: string; chip: string }[] = [
  { value: "left-arm", label: "Left arm", chip: "L arm" },
  { value: "right-arm", label: "Right arm", chip: "R arm" },
  { value: "left-leg", label: "Left leg", chip: "L leg" },
  { value: "right-leg", label: "Right leg", chip: "R leg" },
];

/** 0, 10, … 100. */
export const RATING_STEPS = Array.from({ length: 11 }, (_, i) => i * 10);

export const limbChip = (limb: string | null | undefined) => LIMBS.find((l) => l.value === limb)?.chip ?? null;
