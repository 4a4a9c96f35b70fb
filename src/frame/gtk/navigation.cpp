// Navigation rules of the view: our own pages load in place; http, https,
// mailto and tel open in the default application after a real click; nothing
// else loads, and nothing is downloaded.
#include "frame/gtk/frame.h"

#include <cstdio>

#include "frame/bridge_rules.h"

namespace lark::frame {

// ---------------------------------------------------------------------------
// Navigation.

void Frame::open_externally(const std::string& uri) {
  GdkDisplay* display = window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : gdk_display_get_default();
  GdkAppLaunchContext* ctx = display ? gdk_display_get_app_launch_context(display) : nullptr;
  g_app_info_launch_default_for_uri_async(uri.c_str(), ctx ? G_APP_LAUNCH_CONTEXT(ctx) : nullptr, nullptr,
                                          +[](GObject*, GAsyncResult* res, gpointer) {
                                            GError* err = nullptr;
                                            if (!g_app_info_launch_default_for_uri_finish(res, &err) && err) {
                                              std::fprintf(stderr, "larkspindle: cannot open a link: %s\n",
                                                           err->message);
                                              g_error_free(err);
                                            }
                                          },
                                          nullptr);
  if (ctx) g_object_unref(ctx);
}

gboolean Frame::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded: a response the view cannot show is dropped.
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  const NavigationVerdict verdict = navigation_verdict(target, webkit_navigation_action_is_user_gesture(action));
  if (verdict == NavigationVerdict::OpenExternally) open_externally(target);
  // No second window is ever made; our own pages load in place.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || verdict != NavigationVerdict::Allow) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

}  // namespace lark::frame
