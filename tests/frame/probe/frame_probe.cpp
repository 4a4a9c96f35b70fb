// A test build of the window: the real frame and page, serving a small set of
// probe commands instead of the program's, so the window test can check every
// reply shape of the bridge (values, argument errors, error objects, raw bytes)
// and events sent from a command, independently of the vault.
#include <atomic>
#include <csignal>
#include <memory>

#include "core/command.h"
#include "core/error.h"
#include "documents/handoff.h"
#include "frame/gtk/run.h"
#include "platform/platform.h"
#include "shell/open_queue.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

using lark::core::Args;
using lark::core::Body;
using lark::core::Ctx;
using lark::core::Json;
using lark::core::Value;

// How many prints started by probe_pdf_too_slow have finished, after the export
// gave up on them: the window test waits for that before it looks for leftovers.
std::atomic<int> late_prints_finished{0};

// The window's printer, counting each finish once the export's own finish has run.
class CountingPrinter final : public lark::platform::PdfPrinter {
 public:
  explicit CountingPrinter(std::shared_ptr<lark::platform::PdfPrinter> inner) : inner_(std::move(inner)) {}
  void print(const std::filesystem::path& out, std::optional<lark::platform::PageSize> size, Done done) override {
    inner_->print(out, size, [done = std::move(done)](std::optional<std::string> failure) {
      done(std::move(failure));
      late_prints_finished.fetch_add(1);
    });
  }

 private:
  std::shared_ptr<lark::platform::PdfPrinter> inner_;
};

lark::core::CommandSpec sync_spec(std::string_view name) {
  return lark::core::CommandSpec{name, lark::core::Mode::Sync, lark::core::VaultPolicy::None, false, {}, false};
}

lark::core::CommandSpec async_spec(std::string_view name) {
  return lark::core::CommandSpec{name, lark::core::Mode::Async, lark::core::VaultPolicy::None, false,
                                 "PDF task failed", true};
}

lark::core::Registry probe_registry() {
  lark::core::Registry reg({sync_spec("app_status"), sync_spec("probe_echo"), sync_spec("probe_fail"),
                            sync_spec("probe_bytes"), sync_spec("probe_emit"), sync_spec("take_pending_open_files"),
                            async_spec("export_journal_pdf"), async_spec("probe_pdf_too_slow"),
                            sync_spec("probe_button_down"),
                            sync_spec("probe_late_prints_finished")});
  // The program's own PDF export, and one that gives up long before any print
  // can finish.
  reg.implement("export_journal_pdf", [](const Args& a) {
    auto dest = a.text("destPath");
    auto w = a.opt_f64("pageWidth");
    auto h = a.opt_f64("pageHeight");
    return Body([dest, w, h](Ctx& ctx) -> Value {
      lark::documents::export_journal_pdf(ctx.platform, dest, w, h);
      return Json(nullptr);
    });
  });
  reg.implement("probe_pdf_too_slow", [](const Args& a) {
    auto dest = a.text("destPath");
    return Body([dest](Ctx& ctx) -> Value {
      lark::platform::Platform counted = ctx.platform;
      if (counted.pdf) counted.pdf = std::make_shared<CountingPrinter>(counted.pdf);
      lark::documents::export_journal_pdf(counted, dest, std::nullopt, std::nullopt, std::chrono::milliseconds(1));
      return Json(nullptr);
    });
  });
  reg.implement("probe_late_prints_finished", [](const Args&) {
    return Body([](Ctx&) -> Value { return Json(late_prints_finished.load()); });
  });
  // Whether the drag-out port sees a pointer button down.
  reg.implement("probe_button_down", [](const Args&) {
    return Body([](Ctx& ctx) -> Value {
      auto down = ctx.platform.drag_out->button_down(std::chrono::seconds(10));
      return down ? Json(*down) : Json(nullptr);
    });
  });
  reg.implement("app_status", [](const Args&) {
    return Body([](Ctx&) -> Value {
      Json j = Json::object();
      j["initialized"] = false;
      j["unlocked"] = false;
      j["dataDir"] = nullptr;
      return j;
    });
  });
  // {"count": i64} -> {"count": count}
  reg.implement("probe_echo", [](const Args& a) {
    const auto count = a.i64("count");
    return Body([count](Ctx&) -> Value {
      Json j = Json::object();
      j["count"] = count;
      return j;
    });
  });
  reg.implement("probe_fail", [](const Args&) {
    return Body([](Ctx&) -> Value { throw lark::core::app_error(lark::core::ErrorKind::Validation, "Probe refused."); });
  });
  // Every byte value once, in order.
  reg.implement("probe_bytes", [](const Args&) {
    return Body([](Ctx&) -> Value {
      lark::core::Bytes b(256);
      for (int i = 0; i < 256; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
      return b;
    });
  });
  // {"name": text, "payload": any} -> sends the event; answers null.
  reg.implement("probe_emit", [](const Args& a) {
    auto name = a.text("name");
    return Body([name](Ctx& ctx) -> Value {
      if (ctx.platform.events) ctx.platform.events->emit(name, R"({"text":"quote \" backslash \\ </script> ${x}","n":7})");
      return Json(nullptr);
    });
  });
  reg.implement("take_pending_open_files", [](const Args&) {
    return Body([](Ctx& ctx) -> Value {
      Json list = Json::array();
      for (auto& p : ctx.queue.take()) list.push_back(p);
      return list;
    });
  });
  return reg;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return lark::frame::run_app(argc, argv, probe_registry);
}
