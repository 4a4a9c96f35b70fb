#include "vault/hooks.h"

#include <mutex>

namespace lark::vault {

namespace {
std::mutex g_mu;
RatesLoader g_rates_loader;
}  // namespace

void set_rates_loader(RatesLoader loader) {
  std::lock_guard g(g_mu);
  g_rates_loader = std::move(loader);
}

std::shared_ptr<const claims::Rates> load_rates(Db& db) {
  RatesLoader loader;
  {
    std::lock_guard g(g_mu);
    loader = g_rates_loader;
  }
  return loader ? loader(db) : nullptr;
}

}  // namespace lark::vault
