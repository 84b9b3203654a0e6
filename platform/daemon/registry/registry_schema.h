// The tables of registry.db, shared by the store and by the build step that makes the image a new
// registry starts from, so that the two cannot differ.
#pragma once

#include <cstddef>

namespace ntsys::daemon {

// Creates the tables where they are missing.
extern const char* const registry_schema;

// An empty registry.db in WAL mode with registry_schema applied, made at build time.
extern const unsigned char fresh_registry_image[];
extern const std::size_t fresh_registry_image_size;

} // namespace ntsys::daemon
