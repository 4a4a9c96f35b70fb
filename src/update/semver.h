// Semantic versions (major.minor.patch, an optional pre-release and build
// metadata) and their precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lark::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers
  std::string build;             // ignored by comparisons
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build.5" (a leading "v" is allowed).
// Nothing for anything else: missing parts, leading zeros in numbers, empty
// identifiers, characters outside [0-9A-Za-z-].
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than
// `b`: numbers compare numerically, a pre-release is lower than its release,
// numeric identifiers are lower than alphanumeric ones, build metadata counts
// for nothing.
int compare_versions(const Version& a, const Version& b);

}  // namespace lark::update
