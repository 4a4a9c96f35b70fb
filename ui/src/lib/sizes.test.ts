import { describe, expect, it } from "vitest";
import { fileExtension, formatBackupSize, formatFileSize } from "./sizes";
import { formatUsdCents } from "./money";

describe("sizes", () => {
  it.each([
    [0, "empty"],
    [-5, "empty"],
    [1, "1 bytes"],
    [1023, "1023 bytes"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10 * 1024, "10 KB"],
    [2.5 * 1024 * 1024, "2.5 MB"],
    [10_485_760, "10 MB"],
    [12 * 1024 ** 3, "12 GB"],
    [3 * 1024 ** 5, "3072 TB"],
  ])("formatBackupSize(%s) = %s", (bytes, text) => expect(formatBackupSize(bytes)).toBe(text));

  it.each([
    [null, ""],
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_500_000, "5.2 MB"],
  ])("formatFileSize(%s) = %s", (bytes, text) => expect(formatFileSize(bytes)).toBe(text));

  it.each([
    ["report.pdf", ".pdf"],
    ["archive.tar.gz", ".gz"],
    [".bashrc", ""],
    ["README", ""],
    ["trailing.", "."],
  ])("fileExtension(%s) = %s", (name, ext) => expect(fileExtension(name)).toBe(ext));
});

describe("money", () => {
  it.each([
    [0, "$0.00"],
    [5, "$0.05"],
    [123456, "$1,234.56"],
    [393858, "$3,938.58"],
    [-2500, "-$25.00"],
  ])("formatUsdCents(%s) = %s", (cents, text) => expect(formatUsdCents(cents)).toBe(text));
});
