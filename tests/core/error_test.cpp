// Error helpers and the wire form of the error object.
#include <gtest/gtest.h>

#include "core/error.h"

using namespace lark::core;

// file_error, database_error and data_format_error each add their own prefix; data_format_error is
// of the internal kind, while internal_error keeps its text as it is.
TEST(AppError, HelpersKeepTextAndAddPrefixOnce) {
  struct Case {
    AppError e;
    const char* wire;
  };
  // A retry delay of zero leaves retryAfterMs out of the wire form; a nonzero delay adds it in
  // milliseconds.
  const Case cases[] = {
      {app_error(ErrorKind::Validation, "Title is required."), R"j({"kind":"validation","message":"Title is required."})j"},
      {file_error("No such file or directory (os error 2)"),
       R"j({"kind":"io","message":"File error: No such file or directory (os error 2)"})j"},
      {database_error("file is not a database"), R"j({"kind":"database","message":"Database error: file is not a database"})j"},
      {data_format_error("expected value at line 1 column 1"),
       R"j({"kind":"internal","message":"Data format error: expected value at line 1 column 1"})j"},
      {internal_error("boom"), R"j({"kind":"internal","message":"boom"})j"},
      {incorrect_password_error(0), R"j({"kind":"wrongPassword","message":"Incorrect master password."})j"},
      {incorrect_password_error(1000),
       R"j({"kind":"wrongPassword","message":"Incorrect master password.","retryAfterMs":1000})j"},
      {locked_error(), R"j({"kind":"locked","message":"The vault is locked."})j"},
  };
  // The check compares compact text, so the key order kind, message, retryAfterMs is part of the
  // wire form being checked.
  for (const auto& c : cases) EXPECT_EQ(dump_compact(serialize_app_error(c.e)), c.wire);
}

// All ten kinds are listed, and each wire name is the camel-case form of its enumerator.
TEST(AppError, EveryKindHasItsWireName) {
  const std::pair<ErrorKind, const char*> names[] = {
      {ErrorKind::WrongPassword, "wrongPassword"}, {ErrorKind::Locked, "locked"},
      {ErrorKind::NotInitialized, "notInitialized"}, {ErrorKind::AlreadyInitialized, "alreadyInitialized"},
      {ErrorKind::WeakPassword, "weakPassword"}, {ErrorKind::Validation, "validation"},
      {ErrorKind::Io, "io"}, {ErrorKind::Crypto, "crypto"},
      {ErrorKind::Database, "database"}, {ErrorKind::Internal, "internal"},
  };
  for (auto [k, n] : names) EXPECT_EQ(error_kind_name(k), n);
}

// The message is the system text for the errno followed by "(os error N)"; the expected text
// assumes ENOENT is 2, as on Linux and macOS.
TEST(AppError, FileErrorFromErrno) {
  auto e = file_error_errno(ENOENT);
  EXPECT_EQ(e.kind, ErrorKind::Io);
  EXPECT_EQ(e.message, "File error: No such file or directory (os error 2)");
}
