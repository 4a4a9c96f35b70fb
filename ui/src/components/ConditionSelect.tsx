// A select of the user's conditions with one choice before them for none (a
// record linked to no condition) or all (a filter). The value is the chosen
// condition's id, null for that first choice.
import type { SelectHTMLAttributes } from "react";
import type { Condition } from "../bridge";

export interface ConditionSelectProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, "value" | "onChange"> {
  conditions: Condition[];
  value: number | null;
  onChange: (conditionId: number | null) => void;
  /** The first choice's text. */
  noneLabel: string;
}

export function ConditionSelect({ conditions, value, onChange, noneLabel, ...rest }: ConditionSelectProps) {
  return (
    <select {...rest} value={value === null ? "" : String(value)} onChange={(e) => onChange(e.target.value ? Number(e.target.value) : null)}>
      <option value="">{noneLabel}</option>
      {conditions.map((c) => (
        <option key={c.id} value={String(c.id)}>
          {c.name}
        </option>
      ))}
    </select>
  );
}
