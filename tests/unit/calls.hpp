#pragma once
// Command calls for tests, with every answer they receive recorded.
#include <string>
#include <utility>
#include <vector>

#include "shell/core/command_call.hpp"

namespace testing_support {

using tovrel::shell::CommandCall;
using tovrel::shell::Json;
using tovrel::shell::Payload;

// Every answer a call received, in order.
struct Answers {
  struct Answer {
    bool ok;
    Json value;
  };
  std::vector<Answer> list;
};

// A call whose answers land in `answers` (which must outlive the call).
inline CommandCall make_call(std::string name, Payload payload, Answers& answers) {
  CommandCall call;
  call.name = std::move(name);
  call.payload = std::move(payload);
  call.resolver = tovrel::shell::Resolver(
      [&answers](bool ok, const Json& value) { answers.list.push_back({ok, value}); });
  return call;
}
// The same with the payload given as JSON text, read the way the bridge reads it.
inline CommandCall make_call(std::string name, const char* json_text, Answers& answers) {
  return make_call(std::move(name), Payload(Json::parse(json_text)), answers);
}

}  // namespace testing_support
