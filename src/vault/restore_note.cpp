// The note a restore leaves for the first unlock.
#include "vault/restore_note.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "core/durable_file.h"
#include "file_safety/backup_temporaries.h"
#include "file_safety/file_steps.h"
#include "file_safety/location.h"

namespace lark::vault {

namespace fs = std::filesystem;

void write_restore_note(const fs::path& vault_dir, const std::optional<fs::path>& aside) {
  try {
    // Its temporary is recorded first: a crash before the rename leaves nothing
    // after the next start, wherever the vault folder is.
    std::optional<RecordedTemporary> recorded;
    core::write_file_durably(vault_dir / RESTORE_NOTE_FILE, aside ? aside->native() : std::string(), 0600,
                             record_temporary_into(recorded, TemporaryKind::RestoreNote));
  } catch (...) {
  }
}

std::optional<std::string> read_restore_note(const fs::path& vault_dir) {
  const fs::path p = vault_dir / RESTORE_NOTE_FILE;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  try {
    InFile in(p);
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), 4096)), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t r = ::read(in.fd(), text.data() + got, text.size() - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    text.resize(got);
    return lossy_utf8(text);
  } catch (...) {
    return std::string();  // a note that cannot be read still says the vault was restored
  }
}

void clear_restore_note(const fs::path& vault_dir) {
  const fs::path p = vault_dir / RESTORE_NOTE_FILE;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return;
  try {
    core::remove_file_durably(p);
  } catch (...) {
  }
}

}  // namespace lark::vault
