// The strict JSON reading the update documents share: one value, a UTF-8
// byte-order mark allowed in front, only JSON white space after it, at most 128
// levels of nesting. Repeated keys keep the last value.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace appkit_update::json {

// None when `text` is not one JSON value by those rules.
std::optional<nlohmann::json> parse(std::string_view text);

}  // namespace appkit_update::json
