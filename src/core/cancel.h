// Cancelling long file work (import, export, backup) when the vault locks.
//
// Commands run one at a time on the command worker, so a "lock" that arrives
// while a large import runs would wait behind it with the vault open. Instead
// the dispatcher cancels the running work the moment "lock" arrives: each long
// command takes a token when it starts and checks it once per chunk; a
// cancellation made after the token was taken makes check() throw the
// "locked" error. Work that starts after the cancellation is not affected.
//
// Thread-safe and lock-free: cancel() may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace lark::core {

class CancelSource;

class CancelToken {
 public:
  // A token that is never cancelled.
  CancelToken() = default;

  bool cancelled() const;
  // Throws AppError kind "locked" "The vault is locked." once cancelled.
  void check() const;
  // Blocks until the token is cancelled (never, for a token without a source).
  void wait() const;

 private:
  friend class CancelSource;
  CancelToken(const CancelSource* source, std::uint64_t generation) : source_(source), generation_(generation) {}
  const CancelSource* source_ = nullptr;
  std::uint64_t generation_ = 0;
};

class CancelSource {
 public:
  // Cancels every token taken so far.
  void cancel() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    generation_.notify_all();
  }
  // A token that cancel() from now on will cancel.
  CancelToken token() const { return CancelToken(this, generation_.load(std::memory_order_acquire)); }

 private:
  friend class CancelToken;
  std::atomic<std::uint64_t> generation_{0};
};

inline bool CancelToken::cancelled() const {
  return source_ && source_->generation_.load(std::memory_order_acquire) != generation_;
}

inline void CancelToken::wait() const {
  if (!source_) {
    const std::atomic<std::uint64_t> never{0};
    never.wait(0);
    return;
  }
  source_->generation_.wait(generation_, std::memory_order_acquire);
}

}  // namespace lark::core
