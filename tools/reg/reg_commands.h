// The tool's three commands, over the registry functions of libntsys. Each returns the exit code:
// 0 done, 1 failed (the system's error text is on standard error), 2 for arguments that do not fit.
#pragma once

#include "reg_path.h"

#include <optional>
#include <string>

namespace reg {

constexpr int usage_error = 2;

struct ValueChoice {
    std::optional<std::string> name; // Set by /v, or to "" by /ve; unset means the whole key.
};

int query_key(const KeyName& key, const ValueChoice& value, bool recurse);
int add_key(const KeyName& key, const ValueChoice& value, const std::string& type, const std::string& data);
int delete_key(const KeyName& key, const ValueChoice& value);

} // namespace reg
