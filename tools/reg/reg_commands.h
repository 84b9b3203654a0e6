// The tool's three commands, over the registry functions of libntsys. Each returns the tool's exit
// code; on failure the system's error text is on standard error.
#pragma once

#include "reg_path.h"

#include <optional>
#include <string>

namespace reg {

struct ValueChoice {
    std::optional<std::string> name; // Set by /v, or to "" by /ve; unset means the whole key.
};

// Points the key's root at its computer's registry when it names another computer; keep the result
// while the key is used. Nonzero is the exit code of a failure, already reported.
class ConnectedRoot {
  public:
    ConnectedRoot() = default;
    ConnectedRoot(const ConnectedRoot&) = delete;
    ConnectedRoot& operator=(const ConnectedRoot&) = delete;
    ~ConnectedRoot();
    int connect(KeyName& key);

  private:
    HKEY m_root = nullptr; // The other computer's root, while connected.
};

int query_key(const KeyName& key, const ValueChoice& value, bool recurse);
int add_key(const KeyName& key, const ValueChoice& value, const std::string& type, const std::string& data);
int delete_key(const KeyName& key, const ValueChoice& value);

} // namespace reg
