// Worker threads for command bodies.
//
// SerialWorker runs posted tasks one at a time, in order, on one thread: the
// command worker that keeps the window's main thread free. ThreadPool runs tasks
// on a few threads: the asynchronous commands and text recognition. Both join
// their threads on destruction after finishing what was already posted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lark::core {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> task);
  // Blocks until every task posted so far has finished (for tests and shutdown).
  void wait_idle();
  // Tasks posted that no thread has started yet.
  std::size_t waiting() const;

 private:
  void run(std::stop_token st);
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t busy_ = 0;
  std::vector<std::jthread> threads_;
};

class SerialWorker : public ThreadPool {
 public:
  SerialWorker() : ThreadPool(1) {}
};

}  // namespace lark::core
