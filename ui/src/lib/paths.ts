// Paths as the window hands them to the page. A path whose bytes are text comes
// as itself; one whose name is not valid UTF-8 (an old archive's Latin-1 "é")
// comes as a file URI with those bytes escaped ("file:///scans/caf%E9.pdf"),
// which the commands read back byte for byte. The page sends either form back
// exactly as it came and only shows it readably.

const FILE_URI = "file://";

/** Whether the window gave this path in its escaped file-URI form. */
export function isFileUri(path: string): boolean {
  return path.startsWith(FILE_URI);
}

/**
 * The path as the user reads it: a file URI's escapes decoded, with U+FFFD
 * where its bytes are not text; any other path as it is. For showing only.
 */
export function displayPath(path: string): string {
  if (!isFileUri(path)) return path;
  const encoder = new TextEncoder();
  const bytes: number[] = [];
  const rest = path.slice(FILE_URI.length);
  for (let i = 0; i < rest.length; ) {
    const hex = rest[i] === "%" ? rest.slice(i + 1, i + 3) : "";
    if (/^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 3;
    } else {
      const ch = String.fromCodePoint(rest.codePointAt(i)!);
      bytes.push(...encoder.encode(ch));
      i += ch.length;
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}
