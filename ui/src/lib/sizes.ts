// Byte counts and file names as the page shows them.

/** A backup's size: "empty", "n bytes", or KB to TB with one decimal below 10 ("2.5 MB", "12 MB"). */
export function formatBackupSize(bytes: number): string {
  if (!(bytes > 0)) return "empty";
  if (bytes < 1024) return `${bytes} bytes`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let i = 0;
  while (value >= 1024 && i < units.length - 1) {
    value /= 1024;
    i++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[i]}`;
}

/** A file's size: "" for none, "n B", whole KB, or MB with one decimal. */
export function formatFileSize(bytes: number | null): string {
  if (bytes === null) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** The extension of a file name with its dot (".pdf"), or "" (also for a name that only starts with a dot). */
export function fileExtension(name: string): string {
  const i = name.lastIndexOf(".");
  return i > 0 ? name.slice(i) : "";
}
