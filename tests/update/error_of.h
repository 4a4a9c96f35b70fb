// The UpdateError a call throws, for the updater's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "update/error.h"

namespace lark::update {

// The error `f` throws; a test failure (and an empty Io error) when it throws none.
inline UpdateError error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const UpdateError& e) {
    return e;
  }
  ADD_FAILURE() << "no UpdateError thrown";
  return UpdateError(UpdateFailure::Io, "");
}

inline UpdateFailure failure_of(const std::function<void()>& f) { return error_of(f).failure; }

}  // namespace lark::update
