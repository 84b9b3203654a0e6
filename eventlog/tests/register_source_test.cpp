#include "inkwell_fixture.h"

#include <ntsys/registry.h>

#include <thread>

using ntsys::Bstr;

namespace {

const char application_key[] = "System\\CurrentControlSet\\Services\\EventLog\\Application";

// A value of HKLM\<key> with its type; nothing when it cannot be read.
std::optional<std::pair<DWORD, std::string>> machine_value(const std::string& key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return std::nullopt;
    // A value longer than this buffer makes the query fail and so counts as unreadable, just like
    // a missing one.
    std::vector<char> buffer(16384);
    // On entry size is the buffer's capacity; the query replaces it with the number of bytes
    // stored.
    DWORD type = 0, size = static_cast<DWORD>(buffer.size());
    LSTATUS status =
        RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
    // Closed before the status is looked at, so both ways out release the handle.
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    // Built from pointer and size, not as a C string, so the zeros inside and at the end of the
    // value survive for the comparisons.
    return std::pair(type, std::string(buffer.data(), size));
}

// What one RegisterEventSource call left behind, copied out of the COM strings so that it outlives
// them.
struct Registration {
    LONG result = 0;
    std::u16string folder_after; // The caller's folder variable after the call.
    Failure failure;
};

// Calls RegisterEventSource and collects its outcome. The HRESULT is expected to be S_OK even when
// registering fails; the failure shows in result and in the object's LastRegErr properties, which
// are read right after the call, before another one can change them.
Registration register_source(_RegisterEvntSource* object, const char16_t* file, const char16_t* folder,
                             const char16_t* source) {
    Bstr file_name(file), file_path(folder), app_name(source);
    Registration done;
    // An EXPECT, since the fatal ASSERT macros can only be used in functions that return void.
    EXPECT_EQ(object->RegisterEventSource(file_name.by_reference(), file_path.by_reference(),
                                          app_name.by_reference(), &done.result),
              S_OK);
    // file_path went in by reference, so it now holds the folder as the call left it.
    done.folder_after = file_path.str();
    Bstr failure_source, description;
    object->get_LastRegErrNum(&done.failure.number);
    object->get_LastRegErrSource(failure_source.put());
    object->get_LastRegErrDescription(description.put());
    done.failure.source = failure_source.str();
    done.failure.description = description.str();
    return done;
}

using namespace std::string_literals;

} // namespace

TEST_F(InkwellTest, FirstAndRepeatedRegistrationOfASource) {
    auto object = create<_RegisterEvntSource>(CLSID_RegisterEvntSource, IID__RegisterEvntSource);
    ASSERT_TRUE(object);
    Registration first = register_source(object.get(), u"Parchment.dll", u"/opt/kestrel", u"Pendulum2");
    EXPECT_EQ(first.result, INKWELL_TRUE) << ntsys::to_utf8(first.failure.description);
    EXPECT_EQ(first.folder_after, u"/opt/kestrel/") << "the caller's folder gains its final separator";
    std::string source_key = std::string(application_key) + "\\Pendulum2";
    auto message_file = machine_value(source_key, "EventMessageFile");
    ASSERT_TRUE(message_file.has_value());
    EXPECT_EQ(message_file->first, REG_EXPAND_SZ);
    // The s suffix keeps the explicit zero in the expected string; a plain literal would be cut
    // off there when converted.
    EXPECT_EQ(message_file->second, "/opt/kestrel/Parchment.dll\0"s) << "stored with its zero";
    auto types = machine_value(source_key, "TypesSupported");
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(types->first, REG_DWORD);
    // A REG_DWORD is read as four raw bytes, lowest first, so this is the number 7.
    EXPECT_EQ(types->second, "\x07\0\0\0"s);
    // A REG_MULTI_SZ list: each name ends with a zero and one more zero ends the list.
    EXPECT_EQ(machine_value(application_key, "Sources")->second, "Application\0Pendulum2\0\0"s);

    // Same source in another case and with blanks around it. The list must not gain a second
    // entry, and the folder, which already ends in a slash, must not gain another one.
    Registration again = register_source(object.get(), u"Parchment.dll", u"/opt/kestrel/", u" PENDULUM2 ");
    EXPECT_EQ(again.result, INKWELL_TRUE);
    EXPECT_EQ(again.folder_after, u"/opt/kestrel/") << "a folder with its separator stays as passed";
    EXPECT_EQ(machine_value(source_key, "EventMessageFile")->second, "/opt/kestrel/Parchment.dll\0"s);
    EXPECT_EQ(machine_value(application_key, "Sources")->second, "Application\0Pendulum2\0\0"s)
        << "the name is found ignoring case and spaces";
    EXPECT_EQ(again.failure.number, 0) << "nothing failed";
}

// A "Sources" value that cannot be read: missing, or longer than the 10240 bytes read.
struct UnreadableSources {
    const char* name;
    bool remove;
    // The error that reading "Sources" gives in this case; its system text ends the expected
    // description.
    LSTATUS code;
};

// Takes the parameter through WithParamInterface because InkwellTest already is a gtest fixture;
// TestWithParam would bring in a second ::testing::Test base.
class SourcesUnreadable : public InkwellTest, public ::testing::WithParamInterface<UnreadableSources> {};

TEST_P(SourcesUnreadable, FailsAfterTheSourceKeyIsWritten) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, application_key, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // 10300 characters and two zeros make 10302 bytes, just over the 10240 that are read, while
    // the value itself is well formed.
    std::string long_list = std::string(10300, 'x') + std::string(2, '\0');
    LSTATUS changed = GetParam().remove ? RegDeleteValueA(key, "Sources")
                                        : RegSetValueExA(key, "Sources", 0, REG_MULTI_SZ,
                                                         reinterpret_cast<const BYTE*>(long_list.data()),
                                                         static_cast<DWORD>(long_list.size()));
    RegCloseKey(key);
    // Checked after the key is closed, so a failed preparation stops the test without leaking the
    // handle.
    ASSERT_EQ(changed, ERROR_SUCCESS);
    auto object = create<_RegisterEvntSource>(CLSID_RegisterEvntSource, IID__RegisterEvntSource);
    Registration done = register_source(object.get(), u"Parchment.dll", u"/opt/kestrel", u"Pendulum2");
    EXPECT_EQ(done.result, INKWELL_FALSE);
    // The code has its top bit set, so as a LONG it is negative; the cast keeps the comparison
    // signed on both sides.
    EXPECT_EQ(done.failure.number, static_cast<LONG>(0x800403F4u));
    EXPECT_EQ(done.failure.source, u"Inkstand.RegisterEvntSource.RegisterEventSource");
    EXPECT_EQ(done.failure.description,
              u"Could not OPEN the key, System\\CurrentControlSet\\Services\\EventLog\\"
              u"Application, in the registry.  The error was: " +
                  system_text(GetParam().code));
    // Both values of the source's key must exist although the call reported failure: nothing is
    // rolled back.
    std::string source_key = std::string(application_key) + "\\Pendulum2";
    EXPECT_TRUE(machine_value(source_key, "EventMessageFile").has_value()) << "phase 1 stays done";
    EXPECT_TRUE(machine_value(source_key, "TypesSupported").has_value());
}

INSTANTIATE_TEST_SUITE_P(Values, SourcesUnreadable,
                         ::testing::Values(UnreadableSources{"missing", true, ERROR_FILE_NOT_FOUND},
                                           UnreadableSources{"longer_than_buffer", false, ERROR_MORE_DATA}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InkwellTest, NonAdministratorCannotCreateTheSourceKey) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to run a child as an unprivileged user";
    // The child reports which check failed through its exit code.
    int outcome = ntsys::testing::run_unprivileged([] {
        // COM has to be initialised before CoCreateInstance, and the child does that for itself.
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
            return 10;
        ntsys::ComPtr<_RegisterEvntSource> object;
        if (FAILED(CoCreateInstance(CLSID_RegisterEvntSource, nullptr, CLSCTX_INPROC_SERVER,
                                    IID__RegisterEvntSource, object.put_void())))
            return 11;
        Registration done = register_source(object.get(), u"Parchment.dll", u"/opt", u"NoRights");
        // The refusal names the new key and its parent, unlike the "Sources" failure, which names
        // the Application key.
        std::u16string expected =
            u"Could not CREATE the key, NoRights, in the registry under "
            u"System\\CurrentControlSet\\Services\\EventLog\\Application.  The error was: " +
            system_text(ERROR_ACCESS_DENIED);
        if (done.result != INKWELL_FALSE)
            return 12;
        if (done.failure.number != static_cast<LONG>(0x800403F3u))
            return 13;
        if (done.failure.description != expected)
            return 14;
        return 0;
    });
    EXPECT_EQ(outcome, 0);
    // Back in the parent, the registry must show no trace of the refused source.
    EXPECT_FALSE(machine_value(std::string(application_key) + "\\NoRights", "TypesSupported").has_value());
}

// Each registration reads the list of sources, adds its name and writes the list back; twenty at
// once in twenty processes must not lose any name.
TEST_F(InkwellTest, ConcurrentRegistrationsInManyProcessesAllReachTheList) {
    constexpr int count = 20;
    std::vector<ntsys::testing::ProgramResult> runs(count);
    std::vector<std::jthread> starters;
    for (int i = 0; i < count; ++i)
        starters.emplace_back([&runs, i] {
            runs[i] =
                ntsys::testing::run_program(ntsys::testing::program_path("automate"),
                                            {"Inkstand.RegisterEvntSource", "call", "RegisterEventSource",
                                             "Parchment.dll", "/opt/many", "Many" + std::to_string(i)});
        });
    for (auto& starter : starters)
        starter.join();
    auto sources = machine_value(application_key, "Sources");
    ASSERT_TRUE(sources);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i].exit_code, 0) << runs[i].errors;
        EXPECT_NE(runs[i].output.find("RegisterEventSource = -1\n"), std::string::npos) << runs[i].output;
        std::string entry = std::string(1, '\0') + "Many" + std::to_string(i) + std::string(1, '\0');
        EXPECT_NE(sources->second.find(entry), std::string::npos) << "Many" << i << " is missing";
    }
}
