#include "quor/command.hpp"

#include <nlohmann/json.hpp>

namespace quor {

CommandHandler& CommandHandler::register_command(std::string_view name, std::shared_ptr<AsyncCommand> command) {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    commands_.emplace(std::string(name), std::move(command));
  } else {
    // A call in progress keeps the old command alive until it completes.
    it->second = std::move(command);
  }
  return *this;
}

std::shared_ptr<AsyncCommand> CommandHandler::lookup(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : it->second;
}

}  // namespace quor
