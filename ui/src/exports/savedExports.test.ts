// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { STORAGE_KEYS } from "../lib/storage";
import { categoryFolderName, MAX_SAVED_EXPORTS, readSavedExports, recordSavedExport, removeSavedExport, sanitizeFolderName, trimTrailingSeparators } from "./savedExports";

beforeEach(() => localStorage.clear());

const entry = (n: number) => ({ path: `/exports/Larkspindle Export ${n}`, items: ["Documents"], fileCount: n, pdfCount: 0 });

describe("saved exports", () => {
  it("keeps the newest 50, newest first", () => {
    for (let n = 1; n <= MAX_SAVED_EXPORTS + 1; n++) recordSavedExport(entry(n), new Date(Date.UTC(2026, 0, 1, 0, n)));
    const list = readSavedExports();
    expect(list).toHaveLength(50);
    expect(list[0].path).toBe("/exports/Larkspindle Export 51");
    expect(list[49].path).toBe("/exports/Larkspindle Export 2");
    expect(list[0].createdAt).toBe("2026-01-01T00:51:00.000Z");
    expect(new Set(list.map((e) => e.id)).size).toBe(50);
  });

  it("records nothing when nothing was written", () => {
    expect(recordSavedExport({ path: "/x", items: ["Claim file summary"], fileCount: 0, pdfCount: 0 })).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.savedExports)).toBeNull();
    expect(recordSavedExport({ path: "/x", items: ["Claim file summary"], fileCount: 0, pdfCount: 1 })).not.toBeNull();
  });

  it.each([["not json"], ['{"path":"/x"}'], ["null"], ["42"]])("reads %j as empty", (stored) => {
    localStorage.setItem(STORAGE_KEYS.savedExports, stored);
    expect(readSavedExports()).toEqual([]);
  });

  it("leaves out damaged records and removes one by id, keeping the others", () => {
    const a = recordSavedExport(entry(1))!;
    const b = recordSavedExport(entry(2))!;
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEYS.savedExports)!);
    localStorage.setItem(STORAGE_KEYS.savedExports, JSON.stringify([...stored, { id: "x", path: 3 }, "junk"]));
    expect(readSavedExports().map((e) => e.id)).toEqual([b.id, a.id]);
    expect(removeSavedExport(b.id).map((e) => e.id)).toEqual([a.id]);
    expect(readSavedExports().map((e) => e.id)).toEqual([a.id]);
  });
});

describe("folder names", () => {
  it.each([
    ["DD-214 / Separation Docs", "DD-214 - Separation Docs"],
    ["Buddy/Lay Statements", "Buddy-Lay Statements"],
    ["Nexus Letters / DBQs", "Nexus Letters - DBQs"],
    ['a\\b:c*d?e"f<g>h|i', "a-b-c-d-e-f-g-h-i"],
    ["  spaced\t\tout \n name ", "spaced out name"],
    ["---", "-"],
  ])("%j is written to %j", (category, folder) => expect(sanitizeFolderName(category)).toBe(folder));

  it.each([
    [".", "Uncategorized"],
    ["..", "Uncategorized"],
    ["   ", "Uncategorized"],
    ["", "Uncategorized"],
    [" .. ", "Uncategorized"],
    ["...", "..."],
    ["Financial", "Financial"],
  ])("a category %j never names the folder itself or its parent: %j", (category, folder) => expect(categoryFolderName(category)).toBe(folder));

  it.each([
    ["/home/vet/Desktop/", "/home/vet/Desktop"],
    ["/home/vet/Desktop//", "/home/vet/Desktop"],
    ["C:\\Users\\vet\\", "C:\\Users\\vet"],
    ["/", "/"],
  ])("the chosen folder %j loses its trailing separators: %j", (chosen, folder) => expect(trimTrailingSeparators(chosen)).toBe(folder));
});
