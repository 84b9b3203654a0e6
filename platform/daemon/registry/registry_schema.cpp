#include "daemon/registry/registry_schema.h"

namespace ntsys::daemon {

// AUTOINCREMENT: an id once given is never given again, not even after its key was deleted and the
// daemon restarted, so that nothing still naming an old key can reach a new one.
const char* const registry_schema = R"(
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,
  written INTEGER NOT NULL, UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS reg_values(
  key_id INTEGER NOT NULL, folded TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,
  data BLOB NOT NULL, sequence INTEGER NOT NULL, PRIMARY KEY(key_id, folded)) WITHOUT ROWID;
)";

} // namespace ntsys::daemon
