import { describe, expect, it } from "vitest";
import { ratePasswordStrength, TOO_SHORT } from "./passwordStrength";

describe("ratePasswordStrength", () => {
  const cases: [string, string, number, string, string[]][] = [
    ["empty", "", 0, "Empty", []],
    ["9 chars, three classes", "Veteran24", 2, "Weak", []],
    ["the same beginning with password", "Password1", 1, "Very weak", ["Avoid common words and simple sequences."]],
    ["PASSWORD in capitals", "PASSWORDxy12", 1, "Very weak", ["Avoid common words and simple sequences."]],
    ["one repeated character, long", "a".repeat(30), 1, "Very weak", ["Mix upper/lower case, numbers, and symbols.", "Avoid common words and simple sequences."]],
    ["7 chars, four classes", "Ab1!xyz", 1, "Very weak", [TOO_SHORT]],
    ["20 lower-case letters", "correcthorsebatterys", 3, "Fair", ["Mix upper/lower case, numbers, and symbols."]],
    ["12 chars, three classes", "Tr0ubadour-x", 3, "Fair", []],
    ["20 chars, four classes", "Tr0ub4dor&3-horse-ok", 4, "Strong", []],
    ["qwerty start", "qwertyUIOP12345", 1, "Very weak", ["Avoid common words and simple sequences."]],
    ["short sequence", "1234", 0, "Very weak", [TOO_SHORT]],
    ["8 blanks", "        ", 1, "Very weak", ["Mix upper/lower case, numbers, and symbols.", "Avoid common words and simple sequences."]],
  ];
  it.each(cases)("%s", (_label, password, score, label, suggestions) => {
    expect(ratePasswordStrength(password)).toEqual({ score, label, suggestions });
  });
});
