// A GError owned for the length of a scope, and its text.
#pragma once

#include <glib.h>

#include <string>

namespace lark::platform {

struct ErrorHolder {
  GError* err = nullptr;
  ErrorHolder() = default;
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  ~ErrorHolder() {
    if (err) g_error_free(err);
  }
  std::string text() const { return err ? err->message : "unknown error"; }
};

}  // namespace lark::platform
