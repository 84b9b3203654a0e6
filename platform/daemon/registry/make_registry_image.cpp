// make_registry_image OUTPUT.cpp: builds an empty registry.db with the registry's own schema and
// writes it out as the bytes a new registry starts from.
#include "daemon/registry/registry_schema.h"

#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool make_database(const std::string& path) {
    sqlite3* db = nullptr;
    bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, ntsys::daemon::registry_schema, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!made)
        std::fprintf(stderr, "make_registry_image: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
    // The last link to close copies the log into the file and removes it.
    return sqlite3_close(db) == SQLITE_OK && made;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_registry_image OUTPUT.cpp\n");
        return 2;
    }
    char pattern[] = "/tmp/registry-image-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("make_registry_image: mkdtemp");
        return 1;
    }
    std::string folder = pattern;
    std::string path = folder + "/registry.db";
    bool made = make_database(path);
    std::vector<unsigned char> image;
    if (made) {
        std::ifstream file(path, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((path + suffix).c_str());
    ::rmdir(folder.c_str());
    if (!made || image.empty() || ::access((path + "-wal").c_str(), F_OK) == 0)
        return 1;
    std::ofstream out(argv[1], std::ios::trunc);
    out << "// Made by make_registry_image from registry_schema; do not edit.\n"
           "#include \"daemon/registry/registry_schema.h\"\n\nnamespace ntsys::daemon {\n\n"
           "const unsigned char fresh_registry_image[] = {";
    for (size_t i = 0; i < image.size(); ++i)
        out << (i % 24 == 0 ? "\n   " : "") << ' ' << static_cast<unsigned>(image[i]) << ',';
    out << "\n};\nconst std::size_t fresh_registry_image_size = " << image.size()
        << ";\n\n} // namespace ntsys::daemon\n";
    out.close();
    return out ? 0 : 1;
}
