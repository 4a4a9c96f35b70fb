// Whether a backup was restored since the page started. The restored vault
// keeps the last-backup time it had when its archive was written, which never
// counts the archive itself (the time is recorded once the file is written):
// after restoring a first backup it reads "never" although the file restored
// from holds everything the vault now holds. The backup reminders say that
// instead of "You haven't backed up". The mark belongs to the restored vault:
// it goes when another vault becomes the current one (an erase, a setup).
let restored = false;

export function noteBackupRestored(): void {
  restored = true;
}

export function backupWasRestored(): boolean {
  return restored;
}

/** Another vault is current now (erased, or set up anew): it was not restored. */
export function forgetBackupRestored(): void {
  restored = false;
}
