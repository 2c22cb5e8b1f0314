#include "commands/dispatcher.hpp"

namespace tovrel {

bool CommandDispatcher::operator()(shell::CommandCall /*call*/) const { return false; }

bool CommandDispatcher::call_once(shell::CommandCall call) const {
  shell::CommandCall local = std::move(call);
  return (*this)(std::move(local));
}

}  // namespace tovrel
