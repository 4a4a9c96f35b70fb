/*
 * Keeps the command table fixed from construction and maps command names to the readers registered
 * for them; implement() accepts only names in the table, each once, and spec() and reader() look
 * them up by exact name.
 */
#include "core/command.h"

#include <stdexcept>

namespace lark::core {

Registry::Registry(std::vector<CommandSpec> table) : table_(std::move(table)) {}

void Registry::implement(std::string_view name, Reader reader) {
  if (!spec(name)) throw std::logic_error("not a command of the table: " + std::string(name));
  auto [it, inserted] = readers_.emplace(std::string(name), std::move(reader));
  if (!inserted) throw std::logic_error("command implemented twice: " + std::string(name));
}

const CommandSpec* Registry::spec(std::string_view name) const {
  for (const auto& s : table_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const Reader* Registry::reader(std::string_view name) const {
  // The transparent std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  auto it = readers_.find(name);
  return it == readers_.end() ? nullptr : &it->second;
}

}  // namespace lark::core
