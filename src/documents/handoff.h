// Handing a document to the desktop (preview, share, drag-out) and saving the
// page's print view as a PDF file. The bodies run on command workers and reach
// the desktop only through the platform ports (platform/handoff.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.h"
#include "platform/platform.h"
#include "file_safety/destination.h"
#include "vault/state.h"

namespace lark::documents {

// How long a command waits for the main thread to answer a share or drag task;
// no answer by then counts as success.
inline constexpr std::chrono::seconds MAIN_THREAD_WAIT{10};
// How long the PDF export waits for the print to finish.
inline constexpr std::chrono::seconds PDF_RENDER_WAIT{60};

// When nothing on the desktop can show a document's file.
inline constexpr std::string_view NO_PREVIEWER_MESSAGE =
    "Preview couldn't open: no application on this computer can show this file.";

// Stages a copy for "preview" and shows it in the previewer without waiting.
// Refuses (NO_PREVIEWER_MESSAGE) before anything is decrypted when nothing can
// show the file; removes the copy when the previewer cannot be started.
void quick_look_document(vault::AppState& state, platform::Platform& platform, std::int64_t id);

// Stages a copy for "share" and shows the application chooser at `anchor`.
void share_document(vault::AppState& state, platform::Platform& platform, std::int64_t id, platform::Anchor anchor,
                    std::chrono::milliseconds wait = MAIN_THREAD_WAIT);

// Refuses with "No drag in progress." unless a pointer button is down; then
// stages a copy for "drag out" and starts a file drag of it.
void drag_document_out(vault::AppState& state, platform::Platform& platform, std::int64_t id,
                       std::chrono::milliseconds wait = MAIN_THREAD_WAIT);

// Prints the window's page to `dest_path` as PDF: the destination's folder is
// opened (made when missing) and checked (file_safety/destination.h: never inside
// the vault folder `vault_dir` or the application folder) and held; the
// printer writes into a private folder made in it, and the PDF is moved into
// place relative to the held folder only when the print finished without
// failure within `bound`. Pages are sized only when both sizes are given and
// above 1 point. Needs no open vault.
void export_journal_pdf(platform::Platform& platform, const std::string& dest_path,
                        std::optional<double> page_width, std::optional<double> page_height,
                        std::chrono::steady_clock::duration bound = PDF_RENDER_WAIT,
                        const std::optional<std::filesystem::path>& vault_dir = std::nullopt);

// The last step of the PDF export: the printed file `from_name` in the folder
// `from_dir` (a non-empty regular file, else "PDF export failed: the PDF came
// back empty") is synced and renamed to `to_name` in the held folder `to`,
// which is then synced. Kind io "Couldn't save the PDF: <cause>" on failure.
void place_printed_pdf(int from_dir, const std::string& from_name, const vault::HeldFolder& to,
                       const std::string& to_name);

// Registers "quick_look_document", "share_document", "drag_document_out" and
// "export_journal_pdf".
void register_handoff_commands(core::Registry& reg);

}  // namespace lark::documents
