// A new, empty folder under /tmp that a test works in, removed with all it holds when it goes.
#pragma once

#include <string>

namespace ntsys::testing {

class TemporaryFolder {
  public:
    // The folder is named /tmp/PREFIX-XXXXXX; a folder that cannot be made fails the test.
    explicit TemporaryFolder(const std::string& prefix = "ntsys");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return m_path; }

  private:
    std::string m_path; // The folder, or empty when it could not be made.
};

} // namespace ntsys::testing
