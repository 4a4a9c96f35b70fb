// Four bars and a line that rate a master password as it is typed (also used by
// the password change in Settings).
import { ratePasswordStrength } from "../lib/passwordStrength";

/** Bar colours by score: 0-1 red, 2 orange, 3 yellow, 4 green. */
const COLOURS = ["#d92d20", "#d92d20", "#e8590c", "#d4a106", "#16a34a"];

export function PasswordStrengthMeter({ password, id }: { password: string; id?: string }) {
  const { score, label, suggestions } = ratePasswordStrength(password);
  const filled = password !== "";
  return (
    <div className="flex flex-col gap-1.5">
      <div role="meter" aria-label="Password strength" aria-valuemin={0} aria-valuemax={4} aria-valuenow={score} aria-valuetext={label} className="grid grid-cols-4 gap-1.5">
        {[0, 1, 2, 3].map((i) => (
          <span key={i} className="h-1.5 rounded-full" style={{ background: filled && i < score ? COLOURS[score] : "var(--lk-meter-off)" }} />
        ))}
      </div>
      <p id={id} className="min-h-5 text-sm text-[var(--lk-muted)]">
        {filled && (
          <>
            Strength: <span className="font-semibold text-[var(--lk-fg)]">{label}</span>
            {suggestions.length > 0 && ` — ${suggestions[0]}`}
          </>
        )}
      </p>
    </div>
  );
}
