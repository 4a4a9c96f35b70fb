// A stand-in D-Bus service for tests: owns a well-known name on its own
// connection to the session bus at `address`, serves one object with the
// interface described by `xml` on a thread of its own, and hands every method
// call to `on_call` (on that thread) before answering it with no values.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lark::testing {

class BusService {
 public:
  using OnCall = std::function<void(const std::string& method, GVariant* params)>;

  BusService(std::string address, std::string name, std::string path, std::string xml, OnCall on_call)
      : address_(std::move(address)),
        name_(std::move(name)),
        path_(std::move(path)),
        xml_(std::move(xml)),
        on_call_(std::move(on_call)) {
    // The constructor starts the service thread and blocks until that thread has registered the
    // object and asked for the name, so a test can call the service as soon as construction
    // returns.
    thread_ = std::thread([this] { run(); });
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return ready_; });
  }
  ~BusService() {
    // loop_ is always set here, because the constructor waited until run() had created it.
    // g_main_loop_quit may be called from another thread, and it makes g_main_loop_run in run()
    // return so that run() can tear down and join can finish.
    g_main_loop_quit(loop_);
    thread_.join();
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

 private:
  void run() {
    GMainContext* ctx = g_main_context_new();
    // The new context is made this thread's default before the connection is opened, so that the
    // connection's method calls are dispatched by this thread's loop and not the caller's.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    // With MESSAGE_BUS_CONNECTION, the connection registers with the bus and gets a unique name
    // before RequestName is sent on it.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
    // The vtable is static and shared by all instances; the `this` passed at registration comes
    // back as `self` and picks the instance.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          static_cast<BusService*>(self)->on_call_(method, params);
          // A null value answers the call with an empty reply.
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    guint reg =
        g_dbus_connection_register_object(conn, path_.c_str(), info->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name_.c_str(), 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    {
      // ready_ is set under the mutex before notifying, so the constructor's wait cannot miss the
      // wake-up.
      std::lock_guard g(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    // The loop has returned, so teardown runs on this thread in reverse order of setup.
    g_dbus_connection_unregister_object(conn, reg);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::string address_, name_, path_, xml_;
  OnCall on_call_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
};

}  // namespace lark::testing
