#include "documents/handoff.h"

#include <fcntl.h>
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

#include "core/durable_file.h"
#include "core/error.h"
#include "core/one_shot.h"
#include "documents/staging.h"
#include "vault/destination.h"
#include "vault/file_steps.h"

namespace lark::documents {

namespace fs = std::filesystem;
using core::ErrorKind;

namespace {

// The answer of a share or drag task: a failure text becomes an internal error;
// success and no answer in time both answer null.
void answer_main_task(const std::optional<platform::MainAnswer>& answer) {
  if (answer && *answer) throw core::internal_error(**answer);
}

// A private folder beside the destination, removed with everything in it when
// the export ends, whatever happens; a print that finishes after the export
// gave up removes it again.
struct PrintFolder {
  fs::path dir;
  std::atomic<bool> abandoned{false};
  ~PrintFolder() { vault::remove_quietly(dir); }
};

fs::path make_print_folder(const fs::path& parent) {
  std::string tmpl = ((parent.empty() ? fs::path(".") : parent) / ".larkspindle-pdf-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw core::app_error(ErrorKind::Io, std::string("Couldn't save the PDF: ") + std::strerror(errno));
  return tmpl;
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

void export_journal_pdf(platform::Platform& platform, const std::string& dest_path,
                        std::optional<double> page_width, std::optional<double> page_height,
                        std::chrono::steady_clock::duration bound) {
  std::fprintf(stderr, "[tamrick] export_journal_pdf -> %s\n", dest_path.c_str());
  const fs::path dest(dest_path);
  const fs::path parent = dest.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw core::app_error(ErrorKind::Io, "Couldn't create the export folder: " + ec.message());
  }
  std::optional<platform::PageSize> size;
  if (page_width && page_height && *page_width > 1 && *page_height > 1)
    size = platform::PageSize{*page_width, *page_height};
  if (!platform.pdf) pdf_failed("the web view is unavailable");

  auto folder = std::make_shared<PrintFolder>();
  folder->dir = make_print_folder(parent);
  const fs::path printed = folder->dir / "print.pdf";

  using Result = std::optional<std::string>;  // none: printed
  core::OneShot<Result> channel;
  {
    auto tx = channel.sender();
    try {
      platform.pdf->print(printed, size, [tx, folder](std::optional<std::string> failure) {
        tx.send(std::move(failure));
        // A finish after the export gave up leaves nothing behind.
        if (folder->abandoned.load()) vault::remove_quietly(folder->dir);
      });
    } catch (const std::runtime_error& e) {
      throw core::internal_error(std::string("Webview unavailable: ") + e.what());
    }
  }
  std::optional<Result> got;
  const auto outcome = channel.wait_for(bound, got);
  if (outcome != core::OneShot<Result>::Outcome::Received) {
    folder->abandoned.store(true);
    vault::remove_quietly(folder->dir);
    pdf_failed(outcome == core::OneShot<Result>::Outcome::TimedOut ? "the PDF render timed out"
                                                                   : "PDF export did not start.");
  }
  if (const Result& failure = *got)
    pdf_failed(failure->empty() ? "the page could not be rendered to PDF" : *failure);

  struct stat st {};
  if (::stat(printed.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
    pdf_failed("the PDF came back empty");
  // The whole file reaches the disk before its name does.
  const int fd = ::open(printed.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool synced = fd >= 0 && core::file_ops().fsync(fd) == 0;
  const int sync_errno = errno;
  if (fd >= 0) ::close(fd);
  if (!synced) throw core::app_error(ErrorKind::Io, std::string("Couldn't save the PDF: ") + std::strerror(sync_errno));
  if (core::file_ops().rename(printed.c_str(), dest.c_str()) != 0)
    throw core::app_error(ErrorKind::Io, std::string("Couldn't save the PDF: ") + std::strerror(errno));
  try {
    core::fsync_folder(parent.empty() ? fs::path(".") : parent);
  } catch (const core::AppError&) {
    // The file is in place; a folder that cannot be synced costs only durability.
  }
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
      vault::check_write_destination(dest, vault_dir);
      export_journal_pdf(ctx.platform, dest, width, height);
      return core::null_value();
    });
  });
}

}  // namespace lark::documents
