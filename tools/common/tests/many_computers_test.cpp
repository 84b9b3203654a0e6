// The tools on many computers at once: each computer's result under its name in the order given,
// the found ones by name, one JSON object each, exit 1 when any failed, and one shell per computer
// for all of its calls. The far computers are reached through the stand-in shell.
#include "testing/test_instance.h"
#include "testing/two_computers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

using ntsys::testing::program_path;
using ntsys::testing::ProgramResult;
using ntsys::testing::TestInstance;
using ntsys::testing::TwoComputers;

namespace {

// FARPC from TwoComputers, ALPHA and BRAVO beside it, and GONE, a mapping whose daemon never answers.
class ManyComputers : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"ALPHA", "BRAVO"}) {
            m_more.push_back(
                std::make_unique<TestInstance>(std::vector<std::string>{"--computer-name", name}));
        }
        // Each instance points NTSYS_ROOT at itself: the local one is meant again.
        ::setenv("NTSYS_ROOT", m_computers.local().root().c_str(), 1);
        for (size_t i = 0; i < m_more.size(); ++i) {
            const char* name = i == 0 ? "ALPHA" : "BRAVO";
            TwoComputers::map_value(name, "Root", m_more[i]->root());
            TwoComputers::map_value(name, "Program", program_path("ntsysd"));
        }
        TwoComputers::map_value("GONE", "Root", m_computers.local().root() + "/nowhere");
        TwoComputers::map_value("GONE", "Program", "/bin/false");
        // Each computer's own value, set one computer at a time.
        for (const char* name : {"FARPC", "ALPHA", "BRAVO"})
            ASSERT_EQ(tool("reg", {"--server", std::string("\\\\") + name, "add", "HKLM\\Software\\Fleet",
                                   "--value", "Who", "--data", std::string("I am ") + name})
                          .exit_code,
                      0);
    }

    static ProgramResult tool(const std::string& name, const std::vector<std::string>& arguments) {
        return ntsys::testing::run_program(program_path(name), arguments);
    }

    TwoComputers m_computers;
    std::vector<std::unique_ptr<TestInstance>> m_more;
};

// A computer's heading: "\\NAME:" on a line of its own.
std::string heading_of(const std::string& line) {
    bool heading = line.size() > 3 && line.rfind("\\\\", 0) == 0 && line.back() == ':' &&
                   line.find('\\', 2) == std::string::npos;
    return heading ? line.substr(2, line.size() - 3) : std::string();
}

// The computers' blocks of output, in the order they come.
std::vector<std::pair<std::string, std::string>> blocks(const std::string& output) {
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (auto name = heading_of(line); !name.empty())
            found.emplace_back(name, std::string());
        else if (!found.empty())
            found.back().second += line + "\n";
    }
    return found;
}

std::vector<std::string> headers(const std::string& output) {
    std::vector<std::string> names;
    for (auto& [name, text] : blocks(output))
        names.push_back(name);
    return names;
}

std::string block(const std::string& output, const std::string& name) {
    for (auto& [heading, text] : blocks(output))
        if (heading == name)
            return text;
    return {};
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(ManyComputers, EachResultStandsUnderItsComputerInTheOrderGiven) {
    auto shells_before = m_computers.shell_starts().size();
    auto result = tool("reg", {"--server", "BRAVO", "--server", "\\\\FARPC", "--server", "ALPHA", "--server",
                               "bravo", "query", "HKLM\\Software\\Fleet", "--recurse"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(headers(result.output), (std::vector<std::string>{"BRAVO", "FARPC", "ALPHA"}))
        << "each computer once, as first given:\n"
        << result.output;
    for (const char* name : {"FARPC", "ALPHA", "BRAVO"})
        EXPECT_TRUE(has(block(result.output, name), std::string("I am ") + name)) << result.output;
    EXPECT_EQ(m_computers.shell_starts().size() - shells_before, 3u)
        << "one shell for each computer, kept for all of its calls";

    // At most one at a time gives the same.
    auto one_by_one = tool("reg", {"--at-once", "1", "--server", "BRAVO", "--server", "\\\\FARPC", "--server",
                                   "ALPHA", "query", "HKLM\\Software\\Fleet", "--recurse"});
    EXPECT_EQ(one_by_one.output, result.output);
}

TEST_F(ManyComputers, OneComputerFailingFailsTheRunAndTheOthersStillAnswer) {
    auto result = tool("sc", {"--server", "ALPHA", "--server", "GONE", "--server", "FARPC", "query", "--type",
                              "driver", "--state", "all"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(headers(result.output), (std::vector<std::string>{"ALPHA", "GONE", "FARPC"})) << result.output;
    for (const char* name : {"ALPHA", "FARPC"})
        EXPECT_TRUE(has(block(result.output, name), "SERVICE_NAME: proc")) << result.output;
    EXPECT_TRUE(has(result.errors, "\\\\GONE: ")) << result.errors;
    EXPECT_FALSE(has(result.errors, "\\\\ALPHA: ")) << result.errors;
    EXPECT_FALSE(has(result.errors, "Start one with")) << "this computer's daemon answers: " << result.errors;

    // A key naming its own computer cannot go to many.
    EXPECT_EQ(tool("reg", {"--server", "ALPHA", "--server", "BRAVO", "query", "\\\\FARPC\\HKLM\\Software"})
                  .exit_code,
              2);
}

TEST_F(ManyComputers, FoundComputersGoByNameAndJsonGivesOneObjectEach) {
    auto result =
        tool("eventvwr", {"--server", "@found", "list", "--log", "System", "--limit", "1", "--json"});
    EXPECT_EQ(result.exit_code, 1) << "GONE is in the browse list and fails";
    std::vector<std::string> computers;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        auto object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(object.is_discarded()) << line;
        computers.push_back(object["computer"].get<std::string>());
        if (object["computer"] == "GONE") {
            EXPECT_NE(object["exit_code"], 0);
            EXPECT_TRUE(object.contains("error")) << line;
        } else {
            EXPECT_EQ(object["exit_code"], 0) << line;
            EXPECT_TRUE(object["result"].is_array()) << line;
        }
    }
    EXPECT_EQ(computers, (std::vector<std::string>{"ALPHA", "BRAVO", "FARPC", "GONE", "HOMEPC"}))
        << result.output;
    EXPECT_EQ(tool("eventvwr", {"--server", "ALPHA", "--server", "BRAVO", "list", "--follow"}).exit_code, 2);
}

// The bound holds: each far daemon's bridge starts through a program that notes how many of them
// run at that moment and lingers a little, so that those let run together overlap.
TEST_F(ManyComputers, NoMoreComputersAtOnceThanTheBound) {
    std::string folder = m_computers.local().root();
    std::string wrapper = folder + "/counting-ntsysd";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                           << "mkdir -p " << folder << "/running && touch " << folder << "/running/$$\n"
                           << "ls " << folder << "/running | wc -l >> " << folder << "/counts\n"
                           << "sleep 0.5; rm " << folder << "/running/$$\n"
                           << "exec " << program_path("ntsysd") << " \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    for (const char* name : {"FARPC", "ALPHA", "BRAVO"})
        ASSERT_TRUE(TwoComputers::map_value(name, "Program", wrapper));
    auto most_at_once = [&](const std::string& bound) {
        std::remove((folder + "/counts").c_str());
        auto result = tool("sc", {"--at-once", bound, "--server", "FARPC", "--server", "ALPHA", "--server",
                                  "BRAVO", "query", "--type", "driver", "--state", "all"});
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        std::ifstream counts(folder + "/counts");
        int most = 0;
        for (int count = 0; counts >> count;)
            most = std::max(most, count);
        return most;
    };
    EXPECT_EQ(most_at_once("1"), 1);
    EXPECT_GE(most_at_once("3"), 2) << "with room for three they are worked on together";
}
