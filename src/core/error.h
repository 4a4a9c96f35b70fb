// The error object every command failure reaches the page as.
//
// An AppError is a value: a kind the page branches on, a sentence for the user,
// and (only on a refused unlock) how long to wait before trying again and
// whether the vault was just restored. Command bodies throw it; the dispatcher
// turns it into the wire object with the keys "kind", "message",
// "retryAfterMs" and "restored", in that order. Immutable once built, so it is
// safe to copy between threads.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.h"

namespace lark::core {

enum class ErrorKind {
  WrongPassword,
  Locked,
  NotInitialized,
  AlreadyInitialized,
  WeakPassword,
  Validation,
  Io,
  Crypto,
  Database,
  Internal,
};

// The name the page receives for a kind ("wrongPassword", "locked", ...).
std::string_view error_kind_name(ErrorKind kind);

struct AppError : std::exception {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;
  std::optional<std::uint64_t> retry_after_ms;
  // Only on a refused unlock of a vault that a restore put in place and that
  // no unlock has opened since: the folder holding the vault it replaced,
  // empty when there was none.
  std::optional<std::string> restored_previous_vault;

  AppError() = default;
  AppError(ErrorKind k, std::string msg, std::optional<std::uint64_t> retry = std::nullopt)
      : kind(k), message(std::move(msg)), retry_after_ms(retry) {}

  const char* what() const noexcept override { return message.c_str(); }
  bool operator==(const AppError& o) const {
    return kind == o.kind && message == o.message && retry_after_ms == o.retry_after_ms &&
           restored_previous_vault == o.restored_previous_vault;
  }
};

// Named constructors. Each prefix helper adds its prefix once, in front of the
// cause's own text.
AppError app_error(ErrorKind kind, std::string text);
AppError file_error(std::string_view cause);             // "File error: " + cause, kind io
AppError file_error(const std::error_code& ec);          // cause: the system's text and code
AppError file_error_errno(int err);                      // from an errno value
AppError database_error(std::string_view cause);         // "Database error: " + cause
AppError data_format_error(std::string_view cause);      // "Data format error: " + cause, internal
AppError internal_error(std::string text);
AppError incorrect_password_error(std::uint64_t delay_ms);  // retry set only when delay > 0

// The message a locked session answers every vault command with.
AppError locked_error();

// {"kind":..,"message":..[,"retryAfterMs":..][,"restored":{"previousVault":text or null}]}
Json serialize_app_error(const AppError& e);

}  // namespace lark::core
