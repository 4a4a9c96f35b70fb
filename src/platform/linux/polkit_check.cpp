// polkit implementation of the quick-unlock check, over GDBus.
#include "platform/linux/polkit_check.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace lark::platform {

namespace {

// These name polkit's authority object on the system bus.
constexpr const char* kName = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kIface = "org.freedesktop.PolicyKit1.Authority";
// Limits only the EnumerateActions query; confirm uses the caller's timeout instead.
constexpr int kQueryTimeoutMs = 3000;

// This process's start time in clock ticks since boot (field 22 of
// /proc/self/stat), which polkit uses to tell a process from a later one with
// the same id.
std::uint64_t process_start_time() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name in field 2 may contain spaces or ')', so parsing starts after the last ')';
  // the +2 skips ") " to reach field 3.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // Counts fields from 3 so that `i` matches the field number; a short or unreadable file gives 0.
  for (int i = 3; i <= 22 && (rest >> field); ++i) {
    if (i == 22) return std::stoull(field);
  }
  return 0;
}

// The error is discarded; the caller gets a new connection reference or null.
GDBusConnection* system_bus() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (err) g_error_free(err);
  return bus;
}

class PolkitCheck : public Biometric {
 public:
  explicit PolkitCheck(std::string action) : action_(std::move(action)) {}

  // Lists polkit's actions (empty locale) and reports "fingerprint" only when our action id is
  // among them. NO_AUTO_START keeps this query from starting polkitd, and any bus failure gives
  // none.
  std::optional<std::string> kind() override {
    GDBusConnection* bus = system_bus();
    if (!bus) return std::nullopt;
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kIface, "EnumerateActions",
                                                  g_variant_new("(s)", ""), G_VARIANT_TYPE("(a(ssssssuuua{ss}))"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kQueryTimeoutMs, nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
      if (err) g_error_free(err);
      return std::nullopt;
    }
    bool found = false;
    GVariantIter* it = nullptr;
    g_variant_get(reply, "(a(ssssssuuua{ss}))", &it);
    const gchar* id = nullptr;
    // Only the action id is read, borrowed with "&s"; each nullptr skips one of the remaining
    // members.
    while (!found && g_variant_iter_next(it, "(&sssssuuua{ss})", &id, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr)) {
      found = action_ == id;
    }
    g_variant_iter_free(it);
    g_variant_unref(reply);
    if (!found) return std::nullopt;
    return std::string("fingerprint");
  }

  // `r` starts at the result's default, which the early return treats as Unavailable. With reason
  // "use the saved sign-in" the agent shows "Authentication is needed to use the saved sign-in."
  BiometricResult confirm(std::string_view reason, int timeout_seconds) override {
    BiometricResult r;
    GDBusConnection* bus = system_bus();
    if (!bus) return r;  // Unavailable

    GVariantBuilder subject;
    g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&subject, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(::getpid())));
    // polkit pairs the pid with this start time to identify the process, so the subject carries
    // both.
    g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(process_start_time()));
    g_variant_builder_add(&subject, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(::getuid())));
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    std::string message = "Authentication is needed to " + std::string(reason) + ".";
    g_variant_builder_add(&details, "{ss}", "polkit.message", message.c_str());
    // Gives each call a distinct id such as "larkspindle-4210-3", which is needed to cancel that
    // one check if it times out.
    std::string cancel_id = "larkspindle-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
    constexpr guint32 kAllowUserInteraction = 1;

    GError* err = nullptr;
    // The call waits for the user's answer, so the D-Bus timeout is the prompt's time limit: 30
    // seconds become 30000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kName, kPath, kIface, "CheckAuthorization",
        g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject, action_.c_str(), &details,
                      kAllowUserInteraction, cancel_id.c_str()),
        G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, timeout_seconds * 1000, nullptr, &err);
    if (!reply) {
      // After a timeout the pending check is cancelled by its id, waiting up to five seconds, so
      // the agent withdraws its prompt.
      if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        r.outcome = BiometricOutcome::TimedOut;
        GVariant* c = g_dbus_connection_call_sync(bus, kName, kPath, kIface, "CancelCheckAuthorization",
                                                  g_variant_new("(s)", cancel_id.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (c) g_variant_unref(c);
      } else if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                 g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        r.outcome = BiometricOutcome::Unavailable;
      } else {
        r.outcome = BiometricOutcome::Denied;
      }
      if (err) {
        r.detail = err->message;
        g_error_free(err);
      }
      g_object_unref(bus);
      return r;
    }
    gboolean authorized = FALSE;
    gboolean challenge = FALSE;
    GVariantIter* extra = nullptr;
    // The reply is (authorized, challenge, details); only the details are searched, for the
    // "polkit.dismissed" key.
    g_variant_get(reply, "((bba{ss}))", &authorized, &challenge, &extra);
    bool dismissed = false;
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_next(extra, "{&s&s}", &key, &value)) {
      if (std::string_view(key) == "polkit.dismissed") dismissed = true;
    }
    g_variant_iter_free(extra);
    g_variant_unref(reply);
    g_object_unref(bus);
    // Authorized wins; otherwise a dismissed prompt is Cancelled and anything else is Denied.
    r.outcome = authorized ? BiometricOutcome::Confirmed
                           : (dismissed ? BiometricOutcome::Cancelled : BiometricOutcome::Denied);
    return r;
  }

 private:
  std::string action_;
  // Atomic so that concurrent confirm calls still get distinct cancel ids.
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace

std::shared_ptr<Biometric> make_polkit_check(std::string action_id) {
  return std::make_shared<PolkitCheck>(std::move(action_id));
}

}  // namespace lark::platform
