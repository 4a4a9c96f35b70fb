// Error kinds, helpers and the wire form of AppError.
#include "core/error.h"

#include "core/cancel.h"

#include <cstring>

namespace lark::core {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::WrongPassword: return "wrongPassword";
    case ErrorKind::Locked: return "locked";
    case ErrorKind::NotInitialized: return "notInitialized";
    case ErrorKind::AlreadyInitialized: return "alreadyInitialized";
    case ErrorKind::WeakPassword: return "weakPassword";
    case ErrorKind::Validation: return "validation";
    case ErrorKind::Io: return "io";
    case ErrorKind::Crypto: return "crypto";
    case ErrorKind::Database: return "database";
    case ErrorKind::Internal: return "internal";
  }
  // Reached only when `kind` holds a value that none of the cases name, such as an integer cast to
  // ErrorKind; the page then sees it as "internal".
  return "internal";
}

AppError app_error(ErrorKind kind, std::string text) { return AppError(kind, std::move(text)); }

AppError file_error(std::string_view cause) {
  return AppError(ErrorKind::Io, "File error: " + std::string(cause));
}

AppError file_error(const std::error_code& ec) {
  // The cause keeps the system's text and number, e.g. "File error: <system text> (os error 2)",
  // with the prefix added once by the overload above.
  return file_error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

// With the generic category, `err` is read as a POSIX errno value on every platform.
AppError file_error_errno(int err) { return file_error(std::error_code(err, std::generic_category())); }

AppError database_error(std::string_view cause) {
  return AppError(ErrorKind::Database, "Database error: " + std::string(cause));
}

AppError data_format_error(std::string_view cause) {
  return AppError(ErrorKind::Internal, "Data format error: " + std::string(cause));
}

AppError internal_error(std::string text) { return AppError(ErrorKind::Internal, std::move(text)); }

AppError incorrect_password_error(std::uint64_t delay_ms) {
  std::optional<std::uint64_t> retry;
  // A zero delay leaves `retry` empty, so the reply has no "retryAfterMs"; a delay of 1500 gives
  // "retryAfterMs":1500.
  if (delay_ms != 0) retry = delay_ms;
  return AppError(ErrorKind::WrongPassword, "Incorrect master password.", retry);
}

AppError locked_error() { return AppError(ErrorKind::Locked, "The vault is locked."); }

Json serialize_app_error(const AppError& e) {
  Json j = Json::object();
  j["kind"] = std::string(error_kind_name(e.kind));
  j["message"] = e.message;
  if (e.retry_after_ms) j["retryAfterMs"] = *e.retry_after_ms;
  if (e.restored_previous_vault) {
    Json r = Json::object();
    // An empty folder text means there was no previous vault, so the page receives null rather
    // than "".
    r["previousVault"] = e.restored_previous_vault->empty() ? Json(nullptr) : Json(*e.restored_previous_vault);
    j["restored"] = std::move(r);
  }
  return j;
}

void CancelToken::check() const {
  // A cancelled operation reaches the page as the locked error, kind "locked".
  if (cancelled()) throw locked_error();
}

}  // namespace lark::core
