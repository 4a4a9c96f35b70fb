// The page's rating of a master password while it is typed. It only guides the
// user; the native side enforces the one hard rule (at least 8 characters).
// Lengths are counted in UTF-16 code units, as the page counts text.

export interface PasswordStrength {
  score: 0 | 1 | 2 | 3 | 4;
  label: string;
  suggestions: string[];
}

const LABELS = ["Very weak", "Very weak", "Weak", "Fair", "Strong"] as const;
const COMMON_STARTS = ["0123", "1234", "abcd", "qwerty", "password"];

export const TOO_SHORT = "Too short. A master password should be long and unique.";

export function ratePasswordStrength(password: string): PasswordStrength {
  if (password === "") return { score: 0, label: "Empty", suggestions: [] };
  const suggestions: string[] = [];
  let score = 0;
  const length = password.length;
  if (length >= 12) score += 2;
  else if (length >= 8) score += 1;
  else suggestions.push("Use at least 12 characters.");

  const classes = [/[a-z]/, /[A-Z]/, /[0-9]/, /[^a-zA-Z0-9]/].filter((re) => re.test(password)).length;
  if (classes >= 3) score += 1;
  else suggestions.push("Mix upper/lower case, numbers, and symbols.");

  if (length >= 20) score += 1;

  const lower = password.toLowerCase();
  if (/^(.)\1+$/s.test(password) || COMMON_STARTS.some((s) => lower.startsWith(s))) {
    score = Math.min(score, 1);
    suggestions.push("Avoid common words and simple sequences.");
  }

  const clamped = Math.max(0, Math.min(4, score)) as PasswordStrength["score"];
  return { score: clamped, label: LABELS[clamped], suggestions: length < 8 ? [TOO_SHORT] : suggestions };
}
