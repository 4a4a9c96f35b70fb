// Small file and error helpers for tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/error.h"

namespace lark::testing {

// The whole file as bytes in a string ("" when it can't be read).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's contents with `text`.
inline void spill(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The AppError that `f` throws; a test failure when it throws none.
template <class F>
core::AppError error_of(F&& f) {
  try {
    f();
  } catch (const core::AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no AppError thrown";
  return {};
}

}  // namespace lark::testing
