// What the snapshots of a lock still hold, and the waits for them.
#include "file_safety/snapshot_gate.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

std::mutex g_probe_mu;
std::function<void(std::string_view, const fs::path&)> g_probe;

// What the snapshots of a lock still hold: the folders of those whose
// document files are not all linked yet, and the databases they hold linked
// that their archive writers have not read yet, by device and inode, with
// the snapshot's folder.
struct SnapshotGate {
  std::mutex mu;
  std::condition_variable changed;
  std::multiset<fs::path> linking;
  std::multimap<std::pair<dev_t, ino_t>, fs::path> held;
};

SnapshotGate& snapshot_gate() {
  static SnapshotGate* g = new SnapshotGate;  // outlives detached backup threads
  return *g;
}

}  // namespace

void hold_snapshot_links(const fs::path& snapshot) {
  auto& g = snapshot_gate();
  std::lock_guard lock(g.mu);
  g.linking.insert(snapshot);
}

void release_snapshot_links(const fs::path& snapshot) {
  auto& g = snapshot_gate();
  std::lock_guard lock(g.mu);
  const auto it = g.linking.find(snapshot);
  if (it != g.linking.end()) g.linking.erase(it);
  g.changed.notify_all();
}

void hold_snapshot_database(dev_t dev, ino_t ino, const fs::path& snapshot) {
  auto& g = snapshot_gate();
  std::lock_guard lock(g.mu);
  g.held.emplace(std::pair<dev_t, ino_t>{dev, ino}, snapshot);
}

void release_snapshot_database(dev_t dev, ino_t ino, const fs::path& snapshot) {
  auto& g = snapshot_gate();
  std::lock_guard lock(g.mu);
  const auto [first, last] = g.held.equal_range({dev, ino});
  for (auto it = first; it != last; ++it) {
    if (it->second == snapshot) {
      g.held.erase(it);
      break;
    }
  }
  g.changed.notify_all();
}

void wait_until_snapshots_taken() {
  auto& g = snapshot_gate();
  fs::path snapshot;
  {
    std::lock_guard lock(g.mu);
    if (g.linking.empty()) return;
    snapshot = *g.linking.begin();
  }
  snapshot_probe("links wait", snapshot);
  std::unique_lock lock(g.mu);
  g.changed.wait(lock, [&] { return g.linking.empty(); });
}

void wait_until_database_read(const fs::path& path) {
  // The database names the document files: none may change before they are
  // all linked.
  wait_until_snapshots_taken();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  auto& g = snapshot_gate();
  fs::path snapshot;
  {
    std::lock_guard lock(g.mu);
    const auto it = g.held.find(id);
    if (it == g.held.end()) return;
    snapshot = it->second;
  }
  snapshot_probe("database wait", snapshot);
  std::unique_lock lock(g.mu);
  g.changed.wait(lock, [&] { return g.held.count(id) == 0; });
}

void set_snapshot_probe_for_testing(std::function<void(std::string_view, const fs::path&)> probe) {
  std::lock_guard g(g_probe_mu);
  g_probe = std::move(probe);
}

void snapshot_probe(std::string_view step, const fs::path& dir) {
  std::function<void(std::string_view, const fs::path&)> p;
  {
    std::lock_guard g(g_probe_mu);
    p = g_probe;
  }
  if (p) p(step, dir);
}

}  // namespace lark::vault
