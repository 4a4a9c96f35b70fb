// Whether a backup was restored since the page started. The restored vault
// keeps the last-backup time it had when its archive was written, which never
// counts the archive itself (the time is recorded once the file is written):
// after restoring a first backup it reads "never" although the file restored
// from holds everything the vault now holds. The backup reminders say that
// instead of "You haven't backed up".
let restored = false;

export function noteBackupRestored(): void {
  restored = true;
}

export function backupWasRestored(): boolean {
  return restored;
}

/** For tests: the page as just started. */
export function forgetBackupRestored(): void {
  restored = false;
}
