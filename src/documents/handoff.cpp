#include "documents/handoff.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/hex.h"
#include "core/one_shot.h"
#include "documents/staging.h"
#include "file_safety/backup_temporaries.h"
#include "file_safety/destination.h"
#include "file_safety/file_steps.h"
#include "file_safety/location.h"

namespace lark::documents {

namespace fs = std::filesystem;
using core::ErrorKind;

namespace {

// The answer of a share or drag task: a failure text becomes an internal error;
// success and no answer in time both answer null.
void answer_main_task(const std::optional<platform::MainAnswer>& answer) {
  if (answer && *answer) throw core::internal_error(**answer);
}

// Removes every entry of the folder held as `dir` (not following links), then
// the folder `name` in `parent`. Never throws.
void remove_print_folder(int parent, int dir, const std::string& name) noexcept {
  if (dir >= 0) {
    int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
      std::vector<std::string> names;
      while (const struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
      }
      ::closedir(d);
      for (const auto& n : names) core::file_ops().unlinkat(dir, n.c_str(), 0);
    } else if (listing >= 0) {
      ::close(listing);
    }
  }
  if (parent >= 0 && !name.empty()) core::file_ops().unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A private folder beside the destination, in the destination's held folder,
// removed with everything in it when the export ends, whatever happens; a
// print that finishes after the export gave up removes it again. The printer
// is given the private folder through its descriptor, so it writes where the
// folder is, whatever the path names. The folder is recorded before it is
// made (file_safety/backup_temporaries.h) and forgotten once removed, so a crash
// leaves neither it nor the printed journal after the next start.
struct PrintFolder {
  vault::WriteDestination dest;
  fs::path given;  // the destination's folder as the user named it
  std::optional<vault::RecordedTemporary> recorded;
  core::Fd dir;
  std::string name;
  std::atomic<bool> abandoned{false};
  std::mutex mu;  // removal runs once
  bool removed = false;

  fs::path printed() const { return fs::path("/proc/self/fd/" + std::to_string(dir.get())) / "print.pdf"; }
  void remove() noexcept {
    std::lock_guard g(mu);
    if (removed) return;
    removed = true;
    remove_print_folder(dest.folder.fd(), dir.get(), name);
    recorded.reset();
  }
  ~PrintFolder() { remove(); }
};

// Makes ".larkspindle-pdf-<random>" (mode 0700) in the held folder and opens it.
void make_print_folder(PrintFolder& folder) {
  const int parent = folder.dest.folder.fd();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint8_t rnd[6];
    if (RAND_bytes(rnd, sizeof rnd) != 1) throw core::internal_error("The system's random source failed.");
    std::string name = ".larkspindle-pdf-" + core::hex_encode(rnd);
    try {
      folder.recorded.emplace(vault::get_app_folder(), folder.dest.folder, folder.given, name,
                              vault::TemporaryKind::PrintFolder);
    } catch (const core::AppError& e) {
      throw core::app_error(ErrorKind::Io, "Couldn't save the PDF: " + e.message);
    }
    if (core::file_ops().mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      throw core::app_error(ErrorKind::Io, std::string("Couldn't save the PDF: ") + std::strerror(errno));
    }
    folder.name = name;
    folder.dir = core::Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.dir.get() < 0)
      throw core::app_error(ErrorKind::Io, std::string("Couldn't save the PDF: ") + std::strerror(errno));
    (void)::fchmod(folder.dir.get(), 0700);  // whatever the umask: private, and known as ours after a crash
    return;
  }
  throw core::app_error(ErrorKind::Io, std::string("Couldn't save the PDF: ") + std::strerror(EEXIST));
}

[[noreturn]] void pdf_failed(const std::string& reason) {
  throw core::app_error(ErrorKind::Io, "PDF export failed: " + reason);
}

}  // namespace

void quick_look_document(vault::AppState& state, platform::Platform& platform, std::int64_t id) {
  // A decrypted copy is written only when something can show it, and goes
  // again when the preview does not open.
  if (!platform.previewer) throw core::internal_error("Preview couldn't open: no previewer is available");
  StagedCopy copy = stage_document_copy(state, id, STAGE_FOR_PREVIEW, [&](const Document&, const std::string& name) {
    if (!platform.previewer->available(name)) throw core::internal_error(std::string(NO_PREVIEWER_MESSAGE));
  });
  try {
    platform.previewer->show(copy.path, copy.document.title);
  } catch (const std::exception& e) {
    remove_staged_copy(copy);
    throw core::internal_error(std::string("Preview couldn't open: ") + e.what());
  }
}

void share_document(vault::AppState& state, platform::Platform& platform, std::int64_t id, platform::Anchor anchor,
                    std::chrono::milliseconds wait) {
  StagedCopy copy = stage_document_copy(state, id, STAGE_FOR_SHARE);
  if (!platform.share) throw core::internal_error("Sharing isn't available.");
  std::optional<platform::MainAnswer> answer;
  try {
    answer = platform.share->show(copy.path, anchor, wait);
  } catch (const std::runtime_error& e) {
    throw core::internal_error(std::string("Sharing couldn't open: ") + e.what());
  }
  answer_main_task(answer);
}

void drag_document_out(vault::AppState& state, platform::Platform& platform, std::int64_t id,
                       std::chrono::milliseconds wait) {
  if (!platform.drag_out) throw core::internal_error("Drag couldn't start.");
  std::optional<bool> down;
  try {
    down = platform.drag_out->button_down(wait);
  } catch (const std::runtime_error& e) {
    throw core::internal_error(std::string("Drag couldn't start: ") + e.what());
  }
  if (!down) return;  // the main thread is busy: no drag, and no error
  if (!*down) throw core::internal_error("No drag in progress.");
  StagedCopy copy = stage_document_copy(state, id, STAGE_FOR_DRAG_OUT);
  std::optional<platform::MainAnswer> answer;
  try {
    answer = platform.drag_out->start(copy.path, wait);
  } catch (const std::runtime_error& e) {
    throw core::internal_error(std::string("Drag couldn't start: ") + e.what());
  }
  answer_main_task(answer);
}

void place_printed_pdf(int from_dir, const std::string& from_name, const vault::HeldFolder& to,
                       const std::string& to_name) {
  auto save_failed = [](int err) {
    return core::app_error(ErrorKind::Io, std::string("Couldn't save the PDF: ") + std::strerror(err));
  };
  struct stat st {};
  if (::fstatat(from_dir, from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size == 0)
    pdf_failed("the PDF came back empty");
  // The whole file reaches the disk before its name does.
  core::Fd fd(::openat(from_dir, from_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || core::file_ops().fsync(fd.get()) != 0) throw save_failed(errno);
  if (core::file_ops().renameat(from_dir, from_name.c_str(), to.fd(), to_name.c_str()) != 0) throw save_failed(errno);
  try {
    to.sync();
  } catch (const core::AppError&) {
    // The file is in place; a folder that cannot be synced costs only durability.
  }
}

void export_journal_pdf(platform::Platform& platform, const std::string& dest_path,
                        std::optional<double> page_width, std::optional<double> page_height,
                        std::chrono::steady_clock::duration bound, const std::optional<fs::path>& vault_dir) {
  std::fprintf(stderr, "[tamrick] export_journal_pdf -> %s\n", dest_path.c_str());
  auto folder = std::make_shared<PrintFolder>();
  // The destination's folder (made when missing) is held from here on: the
  // private folder is made in it and the PDF moved into it by descriptor.
  folder->dest = vault::open_write_destination(dest_path, vault_dir, vault::DestinationKind::File, true, [](int err) {
    return core::app_error(ErrorKind::Io, "Couldn't create the export folder: " +
                                              std::error_code(err, std::generic_category()).message());
  });
  folder->given = fs::path(dest_path).parent_path();
  std::optional<platform::PageSize> size;
  if (page_width && page_height && *page_width > 1 && *page_height > 1)
    size = platform::PageSize{*page_width, *page_height};
  if (!platform.pdf) pdf_failed("the web view is unavailable");

  make_print_folder(*folder);
  const fs::path printed = folder->printed();

  using Result = std::optional<std::string>;  // none: printed
  core::OneShot<Result> channel;
  {
    auto tx = channel.sender();
    try {
      platform.pdf->print(printed, size, [tx, folder](std::optional<std::string> failure) {
        tx.send(std::move(failure));
        // A finish after the export gave up leaves nothing behind.
        if (folder->abandoned.load()) folder->remove();
      });
    } catch (const std::runtime_error& e) {
      throw core::internal_error(std::string("Webview unavailable: ") + e.what());
    }
  }
  std::optional<Result> got;
  const auto outcome = channel.wait_for(bound, got);
  if (outcome != core::OneShot<Result>::Outcome::Received) {
    folder->abandoned.store(true);
    folder->remove();
    pdf_failed(outcome == core::OneShot<Result>::Outcome::TimedOut ? "the PDF render timed out"
                                                                   : "PDF export did not start.");
  }
  if (const Result& failure = *got)
    pdf_failed(failure->empty() ? "the page could not be rendered to PDF" : *failure);
  place_printed_pdf(folder->dir.get(), "print.pdf", folder->dest.folder, folder->dest.name);
}

void register_handoff_commands(core::Registry& reg) {
  using core::Args;
  using core::Body;
  using core::Ctx;
  using core::Value;
  reg.implement("quick_look_document", [](const Args& a) {
    auto id = a.i64("id");
    return Body([id](Ctx& ctx) -> Value {
      quick_look_document(ctx.state, ctx.platform, id);
      return core::null_value();
    });
  });
  reg.implement("share_document", [](const Args& a) {
    auto id = a.i64("id");
    platform::Anchor anchor{a.f64("ax"), a.f64("ay"), a.f64("aw"), a.f64("ah")};
    return Body([id, anchor](Ctx& ctx) -> Value {
      share_document(ctx.state, ctx.platform, id, anchor);
      return core::null_value();
    });
  });
  reg.implement("drag_document_out", [](const Args& a) {
    auto id = a.i64("id");
    return Body([id](Ctx& ctx) -> Value {
      drag_document_out(ctx.state, ctx.platform, id);
      return core::null_value();
    });
  });
  reg.implement("export_journal_pdf", [](const Args& a) {
    auto dest = a.path("destPath");
    auto width = a.opt_f64("pageWidth");
    auto height = a.opt_f64("pageHeight");
    return Body([dest, width, height](Ctx& ctx) -> Value {
      std::optional<fs::path> vault_dir;
      {
        std::lock_guard lock(ctx.state.mu);
        vault_dir = ctx.state.session.data_dir;
      }
      export_journal_pdf(ctx.platform, dest, width, height, PDF_RENDER_WAIT, vault_dir);
      return core::null_value();
    });
  });
}

}  // namespace lark::documents
