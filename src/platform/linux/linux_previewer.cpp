// The previewer service has had two interfaces: org.gnome.NautilusPreviewer2
// with ShowFile(s uri, s window_handle, b close_if_shown), and the older
// org.gnome.NautilusPreviewer with ShowFile(s uri, i xid, b close_if_shown).
// We introspect the object and call whichever the service offers with the
// arguments its signature asks for; a service we cannot speak to, or none at
// all, means the default application opens the file instead.
#include "platform/linux/linux_previewer.h"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/linux/gerror_text.h"
#include "platform/linux/linux_desktop.h"

namespace lark::platform {

namespace {

// The previewer is always addressed at this bus name and object path, whichever interface it turns
// out to offer.
constexpr const char* kService = "org.gnome.NautilusPreviewer";
constexpr const char* kPath = "/org/gnome/NautilusPreviewer";
// Preference order: the newer interface is tried first, so a service offering both is called
// through org.gnome.NautilusPreviewer2.
constexpr const char* kInterfaces[] = {"org.gnome.NautilusPreviewer2", "org.gnome.NautilusPreviewer"};
constexpr int kBusTimeoutMs = 3000;

// The interface and parameters for ShowFile(uri) as the service declares it;
// none when it offers no form we know.
struct ShowCall {
  std::string interface;
  // The builder's result is floating, so the g_dbus_connection_call_sync that receives it takes
  // ownership.
  GVariant* params = nullptr;  // floating
};

// Builds ShowFile arguments from the declared in-args: the first must be "s" and gets the URI,
// later "s" become "", "i" and "u" become 0, and "b" becomes FALSE. For example, (s,s,b) gives
// (uri, "", false) and (s,i,b) gives (uri, 0, false).
std::optional<ShowCall> show_call_for(GDBusNodeInfo* node, const std::string& uri) {
  for (const char* name : kInterfaces) {
    GDBusInterfaceInfo* iface = g_dbus_node_info_lookup_interface(node, name);
    if (!iface) continue;
    GDBusMethodInfo* method = g_dbus_interface_info_lookup_method(iface, "ShowFile");
    if (!method || !method->in_args) continue;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_TUPLE);
    bool known = true;
    int index = 0;
    // The loop stops at the first argument type it cannot fill; `index` ends as the number of
    // arguments handled.
    for (GDBusArgInfo** a = method->in_args; *a && known; ++a, ++index) {
      const std::string sig = (*a)->signature;
      if (index == 0 && sig == "s") {
        g_variant_builder_add(&b, "s", uri.c_str());
      } else if (index > 0 && sig == "s") {
        g_variant_builder_add(&b, "s", "");  // no parent window handle
      } else if (index > 0 && sig == "i") {
        g_variant_builder_add(&b, "i", 0);
      } else if (index > 0 && sig == "u") {
        g_variant_builder_add(&b, "u", 0u);
      } else if (index > 0 && sig == "b") {
        g_variant_builder_add(&b, "b", FALSE);  // never toggle a preview that is shown
      } else {
        known = false;
      }
    }
    // An interface whose ShowFile has an unknown argument type or no arguments is skipped; the
    // partly built tuple is ended and dropped so the builder's memory is released.
    if (!known || index == 0) {
      g_variant_unref(g_variant_builder_end(&b));
      continue;
    }
    return ShowCall{name, g_variant_builder_end(&b)};
  }
  return std::nullopt;
}

class LinuxPreviewer final : public Previewer {
 public:
  // The second argument is ignored. Only a preview the service accepted is recorded for close();
  // otherwise the default application opens the file, and a failure there throws.
  void show(const std::filesystem::path& file, const std::string&) override {
    const std::string uri = file_uri(file);
    if (auto iface = show_over_bus(uri)) {
      std::lock_guard g(mu_);
      shown_with_ = *iface;
      return;
    }
    ErrorHolder e;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e.err)) throw std::runtime_error(e.text());
  }

  // Without the service, the content type is guessed from the name alone because no data is
  // passed, so "scan.pdf" is judged by its extension; it is true when a default application exists
  // for that type.
  bool available(const std::string& file_name) override {
    if (service_present()) return true;
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(file_name.c_str(), nullptr, 0, &uncertain);
    GAppInfo* app = type ? g_app_info_get_default_for_type(type, FALSE) : nullptr;
    g_free(type);
    if (!app) return false;
    g_object_unref(app);
    return true;
  }

  // The interface is taken and cleared under the lock, and the bus call is made after the lock is
  // released so a slow Close never holds the mutex. NO_AUTO_START keeps a close from starting the
  // service, and errors are ignored.
  void close() override {
    std::string iface;
    {
      std::lock_guard g(mu_);
      if (!shown_with_) return;
      iface = *shown_with_;
      shown_with_.reset();
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GVariant* r = g_dbus_connection_call_sync(bus, kService, kPath, iface.c_str(), "Close", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_object_unref(bus);
  }

 private:
  // True when the previewer service runs or the bus can start it.
  static bool service_present() {
    // A running owner is checked first; only when there is none is the list of bus-activatable
    // names searched.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool present = false;
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kService),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                                                  nullptr, nullptr);
    if (owned) {
      gboolean has = FALSE;
      g_variant_get(owned, "(b)", &has);
      present = has;
      g_variant_unref(owned);
    }
    if (!present) {
      GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                    G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                                                    nullptr, nullptr);
      if (names) {
        GVariantIter* it = nullptr;
        const char* name = nullptr;
        g_variant_get(names, "(as)", &it);
        while (!present && g_variant_iter_loop(it, "&s", &name)) present = std::string(name) == kService;
        g_variant_iter_free(it);
        g_variant_unref(names);
      }
    }
    g_object_unref(bus);
    return present;
  }

  // The interface the preview was shown through; none when the service could
  // not show it.
  static std::optional<std::string> show_over_bus(const std::string& uri) {
    // Introspects the object, builds a call from the XML, and returns the interface only when
    // ShowFile itself replied; a failed introspection, a parse failure or a failed call each give
    // none.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    std::optional<std::string> shown;
    GVariant* xml = g_dbus_connection_call_sync(bus, kService, kPath, "org.freedesktop.DBus.Introspectable",
                                                "Introspect", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                kBusTimeoutMs, nullptr, nullptr);
    if (xml) {
      const char* text = nullptr;
      g_variant_get(xml, "(&s)", &text);
      if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr)) {
        if (auto call = show_call_for(node, uri)) {
          GVariant* r = g_dbus_connection_call_sync(bus, kService, kPath, call->interface.c_str(), "ShowFile",
                                                    call->params, nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                                                    nullptr, nullptr);
          if (r) {
            g_variant_unref(r);
            shown = call->interface;
          }
        }
        g_dbus_node_info_unref(node);
      }
      g_variant_unref(xml);
    }
    g_object_unref(bus);
    return shown;
  }

  // Guards shown_with_, which show() sets and close() reads and clears.
  std::mutex mu_;
  std::optional<std::string> shown_with_;
};

}  // namespace

std::shared_ptr<Previewer> make_linux_previewer() { return std::make_shared<LinuxPreviewer>(); }

}  // namespace lark::platform
