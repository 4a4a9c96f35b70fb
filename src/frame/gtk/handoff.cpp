/*
 * Implements the window's share chooser, file drags out of the view and printing to PDF. Each
 * public port wraps its GTK work in a closure passed to post(), which hands it to the app handle's
 * run_on_main. show, button_down and start wait, up to `wait`, for that closure's answer through
 * ask_main. The closures capture a shared_ptr from shared_from_this, so the object outlives any
 * queued work, while the chooser's closed handler holds only a weak pointer. Printing first finds
 * the GTK file printer by its backend and caches its name, then print_with builds the settings and
 * page setup, and the WebKit print operation's signals settle the caller's done callback.
 */
#include "frame/gtk/handoff.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <gtk/gtkunixprint.h>

#include "core/one_shot.h"
#include "frame/paper.h"

namespace lark::frame {

namespace {

using Answer = platform::MainAnswer;

// The printed pages' margins, in inches: those of the print stylesheet's @page.
constexpr double kPageMarginTopBottomIn = 0.9;
// Used only when print_with gets no measured page size; a measured page gets zero margins instead.
constexpr double kPageMarginSidesIn = 0.85;

// The pointer of the display and where it is over the view's surface; none
// when the view is not on screen.
struct Pointer {
  // The native surface of the view's window; x and y are relative to it.
  GdkSurface* surface = nullptr;
  GdkDevice* device = nullptr;
  double x = 0, y = 0;
  // True when any of buttons one to three is held at the moment of the query; other buttons are
  // ignored.
  bool button_down = false;
};

// Answers nullopt for a null view, a view with no native surface yet, or a display without a
// pointer device; otherwise it takes one snapshot of position and button state.
std::optional<Pointer> pointer_over(WebKitWebView* view) {
  if (!view) return std::nullopt;
  GtkNative* native = gtk_widget_get_native(GTK_WIDGET(view));
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view)));
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !device) return std::nullopt;
  Pointer p{surface, device};
  GdkModifierType mask{};
  gdk_surface_get_device_position(surface, device, &p.x, &p.y, &mask);
  p.button_down = (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
  return p;
}

// Falls back to application/octet-stream when the query fails, for instance for a missing file, or
// when it reports no type. The info object is released before the type string is returned.
std::string content_type_of(GFile* file) {
  std::string type = "application/octet-stream";
  if (GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                          nullptr, nullptr)) {
    if (const char* t = g_file_info_get_content_type(info)) type = t;
    g_object_unref(info);
  }
  return type;
}

// Matches on the backend's type name rather than the printer's name, because that name is
// translated; a printer with no backend never matches.
bool is_file_printer(GtkPrinter* printer) {
  GtkPrintBackend* backend = gtk_printer_get_backend(printer);
  return backend && g_str_equal(G_OBJECT_TYPE_NAME(backend), "GtkPrintBackendFile");
}

// One print operation, alive until WebKit says it finished ("failed" comes
// before "finished" when it fails).
struct PrintJob {
  // Called from on_print_finished with `failure`, so success reaches it as nullopt.
  platform::PdfPrinter::Done done;
  // Stays nullopt unless "failed" fires; an error without a message is recorded as an empty
  // string, which still marks a failure.
  std::optional<std::string> failure;
};

// Only records the message: "finished" follows and owns the job, so the job must not be freed
// here.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer p) {
  static_cast<PrintJob*>(p)->failure = error && error->message ? error->message : "";
}

// Takes ownership of the job print_with allocated, so it is deleted after done has run. It then
// disconnects both handlers registered with this job pointer and drops the print operation's
// creation reference, which print_with kept for this moment.
void on_print_finished(WebKitPrintOperation* op, gpointer p) {
  std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(p));
  job->done(std::move(job->failure));
  g_signal_handlers_disconnect_by_data(op, p);
  g_object_unref(op);
}

// The search for the file printer, by its backend: its name is translated.
struct PrinterSearch {
  // Weak because the enumeration may end after the handoff is gone; done then gets an error
  // instead of a print.
  std::weak_ptr<GtkHandoff> owner;
  std::filesystem::path out;
  std::optional<platform::PageSize> size;
  platform::PdfPrinter::Done done;
  // Name of the first file printer seen; empty means none has been found.
  std::string found;
};

// The drag is ours until it ends one way or the other.
void on_drag_done(GdkDrag* drag, gpointer) {
  // Both dnd-finished and cancel lead here, and both handlers were connected with null data, so
  // this disconnects whichever has not fired and releases the reference start() kept from
  // gdk_drag_begin.
  g_signal_handlers_disconnect_by_data(drag, nullptr);
  g_object_unref(drag);
}
void on_drag_cancelled(GdkDrag* drag, GdkDragCancelReason, gpointer) { on_drag_done(drag, nullptr); }

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// Opens the chosen application with the file and closes the chooser.
void launch_chosen(GtkAppChooser* chooser, GAppInfo* app, GtkPopover* popover) {
  // `app` comes from the chooser's application-activated signal and is borrowed, so a reference is
  // taken. From the Open button it is null, and the chooser's current selection is used instead,
  // which may be null when nothing is selected. Either way `chosen` ends up holding one reference,
  // which is dropped below.
  GAppInfo* chosen = app ? G_APP_INFO(g_object_ref(app)) : gtk_app_chooser_get_app_info(chooser);
  // The file was attached to the popover by show() and stays owned by it; the list below only
  // borrows the pointer.
  auto* file = static_cast<GFile*>(g_object_get_data(G_OBJECT(popover), "lark-file"));
  if (chosen && file) {
    GdkAppLaunchContext* ctx = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(popover)));
    GList* files = g_list_append(nullptr, file);
    GError* err = nullptr;
    // A failed launch is only logged; the popover still closes.
    if (!g_app_info_launch(chosen, files, G_APP_LAUNCH_CONTEXT(ctx), &err))
      std::fprintf(stderr, "larkspindle: sharing with %s failed: %s\n", g_app_info_get_name(chosen),
                   err ? err->message : "unknown error");
    if (err) g_error_free(err);
    g_list_free(files);
    g_object_unref(ctx);
  }
  if (chosen) g_object_unref(chosen);
  // Hiding the popover lets its closed handler take it out of the view.
  gtk_popover_popdown(popover);
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// The frame is not owned; detach() clears it before the frame goes away.
GtkHandoff::GtkHandoff(Frame* frame, std::shared_ptr<GtkAppHandle> handle)
    : frame_(frame), handle_(std::move(handle)) {}

GtkHandoff::~GtkHandoff() = default;

// Sets the flag first, so post() throws and dismiss() returns from then on. It also removes any
// open chooser and nulls frame_, so closures already queued see no view and answer "The window
// isn't available."
void GtkHandoff::detach() {
  detached_.store(true);
  if (chooser_) {
    GtkPopover* c = chooser_;
    chooser_ = nullptr;
    gtk_widget_unparent(GTK_WIDGET(c));
  }
  frame_ = nullptr;
}

// Null after detach(); every main-thread closure checks this before touching GTK.
WebKitWebView* GtkHandoff::view() const { return frame_ ? frame_->view() : nullptr; }

// After detach() this throws on the calling thread, so show, button_down, start and print raise
// instead of queuing work that would never run.
void GtkHandoff::post(std::function<void()> fn) {
  if (detached_.load()) throw std::runtime_error("the event loop has ended");
  handle_->run_on_main(std::move(fn));
}

namespace {

// Runs `fn` on the main thread and waits up to `wait` for what it answers.
template <class T, class F>
std::optional<T> ask_main(const std::function<void(std::function<void()>)>& post, F fn,
                          std::chrono::milliseconds wait) {
  // The closure sends fn's result through the channel; `out` stays empty unless wait_for fills it
  // within `wait`, so an empty result means no answer in time.
  core::OneShot<T> channel;
  post([tx = channel.sender(), fn = std::move(fn)] { tx.send(fn()); });
  std::optional<T> out;
  channel.wait_for(wait, out);
  return out;
}

}  // namespace

// An empty outer optional means no answer within `wait`. An empty inner answer means the chooser
// is on screen; a string is the reason it is not.
std::optional<Answer> GtkHandoff::show(const std::filesystem::path& file, platform::Anchor anchor,
                                       std::chrono::milliseconds wait) {
  // `self` keeps the handoff alive while the closure sits in the main queue; `this` is used only
  // synchronously, by post.
  auto self = shared_from_this();
  return ask_main<Answer>(
      [this](std::function<void()> fn) { post(std::move(fn)); },
      [self, file, anchor]() -> Answer {
        WebKitWebView* view = self->view();
        if (!view) return "The window isn't available.";
        // c_str() would cut a path at an embedded NUL and name a different file, so such a path is
        // refused.
        if (file.native().find('\0') != std::string::npos) return "Bad file path.";
        GFile* gfile = g_file_new_for_path(file.c_str());
        if (!gfile) return "Couldn't prepare the file.";
        const std::string type = content_type_of(gfile);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkWidget* chooser = gtk_app_chooser_widget_new(type.c_str());
        gtk_app_chooser_widget_set_show_default(GTK_APP_CHOOSER_WIDGET(chooser), TRUE);
        gtk_app_chooser_widget_set_show_recommended(GTK_APP_CHOOSER_WIDGET(chooser), TRUE);
        gtk_app_chooser_widget_set_show_fallback(GTK_APP_CHOOSER_WIDGET(chooser), TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_set_size_request(chooser, 320, 280);
        gtk_widget_set_vexpand(chooser, TRUE);
        GtkWidget* button = gtk_button_new_with_label("Open");
        gtk_widget_add_css_class(button, "suggested-action");
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        GtkWidget* title = gtk_label_new("Share with");
        gtk_widget_add_css_class(title, "heading");
        gtk_box_append(GTK_BOX(box), title);
        gtk_box_append(GTK_BOX(box), chooser);
        gtk_box_append(GTK_BOX(box), button);

        // One chooser at a time: a new one takes the place of the last.
        if (self->chooser_) {
          GtkPopover* old = self->chooser_;
          self->chooser_ = nullptr;
          gtk_widget_unparent(GTK_WIDGET(old));
        }
        GtkWidget* popover = gtk_popover_new();
        // The popover owns the GFile and releases it when finalized; launch_chosen reads it under
        // this key.
        g_object_set_data_full(G_OBJECT(popover), "lark-file", gfile, g_object_unref);
        gtk_popover_set_child(GTK_POPOVER(popover), box);
        gtk_widget_set_parent(popover, GTK_WIDGET(view));
        // Anchor coordinates are truncated to ints, and a zero size becomes 1, so an anchor of
        // {10.7, 20.2, 0, 0} points at {10, 20, 1, 1}.
        const GdkRectangle rect{static_cast<int>(anchor.x), static_cast<int>(anchor.y),
                                std::max(1, static_cast<int>(anchor.width)),
                                std::max(1, static_cast<int>(anchor.height))};
        gtk_popover_set_pointing_to(GTK_POPOVER(popover), &rect);
        gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        g_signal_connect(chooser, "application-activated",
                         G_CALLBACK(+[](GtkAppChooserWidget* w, GAppInfo* app, gpointer p) {
                           launch_chosen(GTK_APP_CHOOSER(w), app, GTK_POPOVER(p));
                         }),
                         popover);
        // The button finds the chooser through "lark-chooser", which is set below before the
        // popover is shown, so it is present by the time a click can happen.
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                           auto* pop = GTK_POPOVER(p);
                           auto* w = g_object_get_data(G_OBJECT(pop), "lark-chooser");
                           launch_chosen(GTK_APP_CHOOSER(w), nullptr, pop);
                         }),
                         popover);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_set_data(G_OBJECT(popover), "lark-chooser", chooser);
        // The handler holds a weak reference: the chooser may outlive the frame.
        auto* weak = new std::weak_ptr<GtkHandoff>(self);
        // The heap weak_ptr is deleted by the closure's destroy notify when the handler goes away
        // with the popover.
        g_signal_connect_data(
            popover, "closed", G_CALLBACK(+[](GtkPopover* pop, gpointer p) {
              if (auto owner = static_cast<std::weak_ptr<GtkHandoff>*>(p)->lock()) owner->on_chooser_closed(pop);
            }),
            weak, [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<GtkHandoff>*>(p); },
            G_CONNECT_DEFAULT);
        // Recorded before popup so that dismiss() and the next show() can find it.
        self->chooser_ = GTK_POPOVER(popover);
        gtk_popover_popup(GTK_POPOVER(popover));
        return std::nullopt;
      },
      wait);
}

// Ignores a popover that has already been replaced or dismissed. Unparenting is deferred to an
// idle callback rather than done inside the closed signal; the callback holds its own reference,
// which is released after it runs.
void GtkHandoff::on_chooser_closed(GtkPopover* popover) {
  if (popover != chooser_) return;
  chooser_ = nullptr;
  // Taken down once the signal has run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT, +[](gpointer p) -> gboolean {
        gtk_widget_unparent(GTK_WIDGET(p));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(popover), g_object_unref);
}

// Does not wait and returns quietly after detach() instead of throwing. The closure checks
// chooser_ again because the chooser may have closed in the meantime, and it clears chooser_
// before popdown so on_chooser_closed ignores the closed signal and schedules no second unparent.
void GtkHandoff::dismiss() {
  if (detached_.load()) return;
  auto self = shared_from_this();
  handle_->run_on_main([self] {
    if (!self->chooser_) return;
    GtkPopover* c = self->chooser_;
    self->chooser_ = nullptr;
    gtk_popover_popdown(c);
    gtk_widget_unparent(GTK_WIDGET(c));
  });
}

// The inner value is also false when the view is gone or not on screen.
std::optional<bool> GtkHandoff::button_down(std::chrono::milliseconds wait) {
  auto self = shared_from_this();
  return ask_main<bool>(
      [this](std::function<void()> fn) { post(std::move(fn)); },
      [self]() -> bool {
        auto p = pointer_over(self->view());
        return p && p->button_down;
      },
      wait);
}

// Refuses unless a button is held over the view, so it only acts while the user is pressing. The
// drag starts at the pointer's current surface and device.
std::optional<Answer> GtkHandoff::start(const std::filesystem::path& file, std::chrono::milliseconds wait) {
  auto self = shared_from_this();
  return ask_main<Answer>(
      [this](std::function<void()> fn) { post(std::move(fn)); },
      [self, file]() -> Answer {
        WebKitWebView* view = self->view();
        if (!view) return "The window isn't available.";
        auto pointer = pointer_over(view);
        if (!pointer || !pointer->button_down) return "No drag in progress.";
        if (file.native().find('\0') != std::string::npos) return "Bad file path.";
        GFile* gfile = g_file_new_for_path(file.c_str());
        if (!gfile) return "Couldn't prepare the file.";
        GSList* list = g_slist_append(nullptr, gfile);
        GdkFileList* files = gdk_file_list_new_from_list(list);
        g_slist_free(list);
        GdkContentProvider* content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files);
        g_boxed_free(GDK_TYPE_FILE_LIST, files);
        // Only a copy: the staged file stays where it is.
        GdkDrag* drag = gdk_drag_begin(pointer->surface, pointer->device, content, GDK_ACTION_COPY, 0, 0);
        g_object_unref(content);
        // Only gfile is still held on this path.
        if (!drag) {
          g_object_unref(gfile);
          return "Drag couldn't start.";
        }
        // The file's icon, 64 by 64, centred under the pointer.
        GIcon* icon = g_content_type_get_icon(content_type_of(gfile).c_str());
        GtkWidget* image = gtk_image_new_from_gicon(icon);
        gtk_image_set_pixel_size(GTK_IMAGE(image), 64);
        gtk_widget_set_size_request(image, 64, 64);
        gtk_drag_icon_set_child(GTK_DRAG_ICON(gtk_drag_icon_get_for_drag(drag)), image);
        // Half of the 64-pixel icon, so the pointer sits at its centre.
        gdk_drag_set_hotspot(drag, 32, 32);
        g_object_unref(icon);
        g_object_unref(gfile);
        // The reference returned by gdk_drag_begin is kept and released in on_drag_done.
        g_signal_connect(drag, "dnd-finished", G_CALLBACK(on_drag_done), nullptr);
        g_signal_connect(drag, "cancel", G_CALLBACK(on_drag_cancelled), nullptr);
        return std::nullopt;
      },
      wait);
}

// Returns at once; done is called on the main thread with nullopt on success or with a message.
void GtkHandoff::print(const std::filesystem::path& out, std::optional<platform::PageSize> size, Done done) {
  auto self = shared_from_this();
  post([self, out, size, done = std::move(done)]() mutable {
    if (!self->view()) {
      done(std::string("the web view is unavailable"));
      return;
    }
    // The printer's name is found once and reused; nothing here clears it.
    if (!self->file_printer_.empty()) {
      self->print_with(self->file_printer_, out, size, std::move(done));
      return;
    }
    // Never the default printer: the file printer, found without waiting.
    auto* search = new PrinterSearch{self, out, size, std::move(done), {}};
    gtk_enumerate_printers(
        +[](GtkPrinter* printer, gpointer p) -> gboolean {
          auto* s = static_cast<PrinterSearch*>(p);
          if (!s->found.empty() || !is_file_printer(printer)) return FALSE;
          s->found = gtk_printer_get_name(printer);
          return TRUE;
        },
        search,
        +[](gpointer p) {
          std::unique_ptr<PrinterSearch> s(static_cast<PrinterSearch*>(p));
          auto owner = s->owner.lock();
          // The handoff may be gone, or detached with no view, by the time the enumeration ends.
          if (s->found.empty() || !owner || !owner->view()) {
            s->done(s->found.empty() ? std::string("no file printer is available")
                                     : std::string("the web view is unavailable"));
            return;
          }
          owner->file_printer_ = s->found;
          owner->print_with(s->found, s->out, s->size, std::move(s->done));
        },
        FALSE);
  });
}

// Main thread only; callers check that view() is non-null first. Every early return calls done
// itself; otherwise the print operation's signals settle it.
void GtkHandoff::print_with(const std::string& printer, const std::filesystem::path& out,
                            std::optional<platform::PageSize> size, Done done) {
  // Fails, for example, on a relative path, since a file URI needs an absolute one.
  gchar* uri = g_filename_to_uri(out.c_str(), nullptr, nullptr);
  if (!uri) {
    done(std::string("the file name cannot be used"));
    return;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, printer.c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  WebKitPrintOperation* op = webkit_print_operation_new(view());
  webkit_print_operation_set_print_settings(op, settings);
  g_object_unref(settings);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  // The size is in points: one sheet exactly that size with zero margins, so the page's own layout
  // fills it.
  if (size) {
    // One sheet of the measured size, the margins drawn by the page itself.
    GtkPaperSize* paper = gtk_paper_size_new_custom("larkspindle-page", "Page", size->width, size->height,
                                                    GTK_UNIT_POINTS);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                     gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin})
      set(setup, 0, GTK_UNIT_POINTS);
  } else {
    // Pages of the user's paper (the locale's; Letter where it names none)
    // with the margins the print stylesheet asks for: WebKit lays the pages
    // out inside the print operation's margins and leaves the stylesheet's own
    // aside (the default would be a quarter inch).
    const Paper want = paper_of_locale("");
    // A paper without a GTK standard name is built as a custom size from its points.
    GtkPaperSize* paper = want.name.empty()
                              ? gtk_paper_size_new_custom("larkspindle-paper", "Paper", want.width_pt, want.height_pt,
                                                          GTK_UNIT_POINTS)
                              : gtk_paper_size_new(want.name.c_str());
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_top_margin(setup, kPageMarginTopBottomIn, GTK_UNIT_INCH);
    gtk_page_setup_set_bottom_margin(setup, kPageMarginTopBottomIn, GTK_UNIT_INCH);
    gtk_page_setup_set_left_margin(setup, kPageMarginSidesIn, GTK_UNIT_INCH);
    gtk_page_setup_set_right_margin(setup, kPageMarginSidesIn, GTK_UNIT_INCH);
  }
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(setup);
  // Owned by the signal handlers and deleted in on_print_finished.
  auto* job = new PrintJob{std::move(done), std::nullopt};
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), job);
  g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), job);
  // `op` keeps its creation reference until on_print_finished drops it.
  webkit_print_operation_print(op);
}

}  // namespace lark::frame
