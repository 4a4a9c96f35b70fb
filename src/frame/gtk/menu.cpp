// The menu: its actions, accelerators and model, and what its items do.
#include "frame/gtk/frame.h"

#include <string>

#include "frame/app_events.h"
#include "frame/gtk/ports.h"

namespace lark::frame {

namespace {

// Valid because build_menu registers every action with the Frame as user data.
Frame* self(gpointer p) { return static_cast<Frame*>(p); }

// Menu actions carry the Frame as user data.
void menu_action_cb(GSimpleAction* action, GVariant*, gpointer p) {
  // Settings, lock and quit pass their bare action name to menu_event.
  self(p)->menu_event(g_action_get_name(G_ACTION(action)));
}
void about_cb(GSimpleAction*, GVariant*, gpointer p) {
  // The std::string temporaries live until the call returns, so their c_str() pointers stay valid
  // for it.
  gtk_show_about_dialog(self(p)->window(), "program-name", std::string(kProductName).c_str(), "version",
                        std::string(kVersion).c_str(), "logo-icon-name", std::string(kIdentifier).c_str(), nullptr);
}
void edit_cb(GSimpleAction* action, GVariant*, gpointer p) {
  const char* name = g_action_get_name(G_ACTION(action));
  // An action name not listed here leaves command null, and nothing is run.
  const char* command = nullptr;
  if (g_str_equal(name, "undo")) command = WEBKIT_EDITING_COMMAND_UNDO;
  else if (g_str_equal(name, "redo")) command = WEBKIT_EDITING_COMMAND_REDO;
  else if (g_str_equal(name, "cut")) command = WEBKIT_EDITING_COMMAND_CUT;
  else if (g_str_equal(name, "copy")) command = WEBKIT_EDITING_COMMAND_COPY;
  else if (g_str_equal(name, "paste")) command = WEBKIT_EDITING_COMMAND_PASTE;
  else if (g_str_equal(name, "select-all")) command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
  // editing_command does nothing when there is no view.
  if (command) self(p)->editing_command(command);
}
void window_cb(GSimpleAction* action, GVariant*, gpointer p) {
  GtkWindow* w = self(p)->window();
  // With no window the window actions do nothing.
  if (!w) return;
  const char* name = g_action_get_name(G_ACTION(action));
  if (g_str_equal(name, "minimize")) {
    gtk_window_minimize(w);
  } else if (g_str_equal(name, "maximize")) {
    // Maximize and fullscreen toggle rather than only entering the state.
    gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
  } else if (g_str_equal(name, "fullscreen")) {
    gtk_window_is_fullscreen(w) ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
  } else if (g_str_equal(name, "close-window")) {
    // Closes through the window's close request, the same path as closing it by hand.
    gtk_window_close(w);
  }
}

GMenuItem* item(const char* label, const char* action) { return g_menu_item_new(label, action); }

// The menu keeps its own reference to the item, so the local one is dropped.
void append(GMenu* menu, const char* label, const char* action) {
  GMenuItem* i = item(label, action);
  g_menu_append_item(menu, i);
  g_object_unref(i);
}

// Takes over the caller's reference to `section`, which must not be used afterwards; unnamed
// sections show as separated groups.
void append_section(GMenu* menu, GMenu* section) {
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
}

// Takes over the caller's reference to `sub` as well.
void append_submenu(GMenu* bar, const char* label, GMenu* sub) {
  g_menu_append_submenu(bar, label, G_MENU_MODEL(sub));
  g_object_unref(sub);
}

}  // namespace

// Registers the actions on the application with this Frame as user data, so the Frame must outlive
// them. Items therefore use the "app." prefix. Only settings, quit and lock get accelerators. The
// bar is then built as four submenus: application, Edit, Vault and Window.
void Frame::build_menu() {
  GActionMap* map = G_ACTION_MAP(app_);
  const GActionEntry app_entries[] = {
      {"settings", menu_action_cb, nullptr, nullptr, nullptr, {}},
      {"lock", menu_action_cb, nullptr, nullptr, nullptr, {}},
      {"quit", menu_action_cb, nullptr, nullptr, nullptr, {}},
      {"about", about_cb, nullptr, nullptr, nullptr, {}},
      {"undo", edit_cb, nullptr, nullptr, nullptr, {}},
      {"redo", edit_cb, nullptr, nullptr, nullptr, {}},
      {"cut", edit_cb, nullptr, nullptr, nullptr, {}},
      {"copy", edit_cb, nullptr, nullptr, nullptr, {}},
      {"paste", edit_cb, nullptr, nullptr, nullptr, {}},
      {"select-all", edit_cb, nullptr, nullptr, nullptr, {}},
      {"minimize", window_cb, nullptr, nullptr, nullptr, {}},
      {"maximize", window_cb, nullptr, nullptr, nullptr, {}},
      {"fullscreen", window_cb, nullptr, nullptr, nullptr, {}},
      {"close-window", window_cb, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(map, app_entries, G_N_ELEMENTS(app_entries), this);
  const char* settings_accel[] = {"<Control>comma", nullptr};
  const char* quit_accel[] = {"<Control>q", nullptr};
  const char* lock_accel[] = {"<Control>l", nullptr};
  gtk_application_set_accels_for_action(app_, "app.settings", settings_accel);
  gtk_application_set_accels_for_action(app_, "app.quit", quit_accel);
  gtk_application_set_accels_for_action(app_, "app.lock", lock_accel);

  GMenu* bar = g_menu_new();

  GMenu* app_menu = g_menu_new();
  GMenu* s1 = g_menu_new();
  append(s1, "About Larkspindle", "app.about");
  append_section(app_menu, s1);
  GMenu* s2 = g_menu_new();
  append(s2, "Settings\u2026", "app.settings");
  append_section(app_menu, s2);
  GMenu* s3 = g_menu_new();
  append(s3, "Quit Larkspindle", "app.quit");
  append_section(app_menu, s3);
  append_submenu(bar, std::string(kProductName).c_str(), app_menu);

  GMenu* edit = g_menu_new();
  GMenu* e1 = g_menu_new();
  append(e1, "Undo", "app.undo");
  append(e1, "Redo", "app.redo");
  append_section(edit, e1);
  GMenu* e2 = g_menu_new();
  append(e2, "Cut", "app.cut");
  append(e2, "Copy", "app.copy");
  append(e2, "Paste", "app.paste");
  append(e2, "Select All", "app.select-all");
  append_section(edit, e2);
  append_submenu(bar, "Edit", edit);

  GMenu* vault = g_menu_new();
  append(vault, "Lock Vault", "app.lock");
  append_submenu(bar, "Vault", vault);

  GMenu* win = g_menu_new();
  GMenu* w1 = g_menu_new();
  append(w1, "Minimize", "app.minimize");
  append(w1, "Maximize", "app.maximize");
  append_section(win, w1);
  GMenu* w2 = g_menu_new();
  append(w2, "Fullscreen", "app.fullscreen");
  append_section(win, w2);
  GMenu* w3 = g_menu_new();
  append(w3, "Close Window", "app.close-window");
  append_section(win, w3);
  append_submenu(bar, "Window", win);

  // The application keeps the bar, so the local reference is released.
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

// Builds the ports for each event; exit_app captures this Frame and quits with status zero.
void Frame::menu_event(const char* id) {
  MenuPorts ports;
  ports.events = events_.get();
  ports.quit_from_menu = hooks_.quit;
  ports.exit_app = [this] { quit(0); };
  handle_menu_event(id, ports);
}

// Ignored when the view does not exist.
void Frame::editing_command(const char* command) {
  if (view_) webkit_web_view_execute_editing_command(view_, command);
}

}  // namespace lark::frame
