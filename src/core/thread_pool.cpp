/*
 * Workers take tasks from one deque under mu_ and count themselves in busy_ while one runs; the
 * last to finish with the deque empty wakes wait_idle, which the destructor calls before stopping
 * and joining.
 */
#include "core/thread_pool.h"

namespace lark::core {

ThreadPool::ThreadPool(std::size_t threads) {
  // Zero threads becomes one, so posted tasks still run.
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this](std::stop_token st) { run(st); });
  }
}

ThreadPool::~ThreadPool() {
  wait_idle();
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
  threads_.clear();  // joins
}

void ThreadPool::post(std::function<void()> task) {
  {
    std::lock_guard g(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void ThreadPool::wait_idle() {
  std::unique_lock g(mu_);
  idle_cv_.wait(g, [&] { return tasks_.empty() && busy_ == 0; });
}

std::size_t ThreadPool::waiting() const {
  std::lock_guard g(mu_);
  return tasks_.size();
}

void ThreadPool::run(std::stop_token st) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock g(mu_);
      // Returns false only when stop is requested and nothing is queued.
      if (!cv_.wait(g, st, [&] { return !tasks_.empty(); })) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      ++busy_;
    }
    try {
      task();
    } catch (...) {
      // A task reports its own failures; one that escapes must not kill the worker.
    }
    {
      std::lock_guard g(mu_);
      --busy_;
      if (tasks_.empty() && busy_ == 0) idle_cv_.notify_all();
    }
  }
}

}  // namespace lark::core
