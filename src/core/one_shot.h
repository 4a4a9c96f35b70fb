// A one-message channel between two threads: the sending side sends at most one
// value; the receiving side waits for it with a bound. When every copy of the
// sender is gone without a message, the receiver learns that at once instead of
// waiting out its bound. A send after the receiver gave up is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lark::core {

template <class T>
class OneShot {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    bool closed = false;  // no sender left, or the value was taken
  };

  // Owned through a shared_ptr: the last copy of a Sender closes the channel.
  struct Closer {
    explicit Closer(std::shared_ptr<State> s) : state(std::move(s)) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    std::shared_ptr<State> state;
    ~Closer() {
      {
        std::lock_guard g(state->mu);
        state->closed = true;
      }
      state->cv.notify_all();
    }
  };

 public:
  class Sender {
   public:
    // Sends the value unless one was sent already; later sends do nothing.
    void send(T value) const {
      {
        std::lock_guard g(closer_->state->mu);
        if (closer_->state->value || closer_->state->closed) return;
        closer_->state->value.emplace(std::move(value));  // never the converting assignment
      }
      closer_->state->cv.notify_all();
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> s) : closer_(std::make_shared<Closer>(std::move(s))) {}
    std::shared_ptr<Closer> closer_;
  };

  enum class Outcome { Received, TimedOut, Dropped };

  OneShot() : state_(std::make_shared<State>()) {}

  // The sending side; copies share it (take it once).
  Sender sender() { return Sender(state_); }

  // Waits until a value arrives, every sender is gone, or `timeout` passed
  // (monotonic clock). After it returns the channel is closed: a late send is
  // ignored.
  Outcome wait_for(std::chrono::steady_clock::duration timeout, std::optional<T>& out) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock l(state_->mu);
    state_->cv.wait_until(l, until, [&] { return state_->value.has_value() || state_->closed; });
    Outcome outcome = Outcome::TimedOut;
    if (state_->value) {
      out = std::move(state_->value);
      state_->value.reset();
      outcome = Outcome::Received;
    } else if (state_->closed) {
      outcome = Outcome::Dropped;
    }
    state_->closed = true;
    return outcome;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lark::core
