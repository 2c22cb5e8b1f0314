#pragma once
#include <nlohmann/json.hpp>

namespace tovrel::shell {
using Json = nlohmann::json;
}
