// Local servers: the dual interface's own slots, failures, one server process for every client,
// its end with the last reference, clients that die, servers that never start, and other users.
#include "com/tests/local_fixture.h"
#include "testing/own_user_daemon.h"

#include "core/fd.h"
#include <ntsys/text.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Both constants spell out CLSID_Marshal from marshal.h and must follow it if it changes. The
// first is a path below HKEY_CLASSES_ROOT, the second the file name of the server's socket in the
// user's folder.
constexpr const char* marshal_class_key = "CLSID\\{5A3C0013-0000-4000-8000-00000000C0DE}";
constexpr const char* marshal_socket = "{5A3C0013-0000-4000-8000-00000000C0DE}";

// Creates the key if needed and otherwise opens it, so an existing registration can be
// overwritten. An empty name sets the key's default value. The size counts the closing zero, as
// REG_SZ data should.
void set_text(HKEY root, const std::string& path, const std::string& name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Writes the machine-wide limit, in milliseconds, on how long a creation waits for a started
// server to offer its class.
void set_start_timeout(DWORD milliseconds) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\ntsys\\COM", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "ServerStartTimeout", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&milliseconds), sizeof milliseconds),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

bool process_alive(LONG pid) {
    // Signal 0 delivers nothing and just checks that the process exists and may be signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Connects to a socket path without any of the runtime's checks; -1 and errno when refused.
int raw_connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte is held back, so the path stays terminated even
    // when it is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        // Closing the descriptor may overwrite errno, and a caller tells a permission refusal from
        // other errors by it.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

TEST_F(LocalServer, TypedParametersConvertOnTheServerAndComeBackByReference) {
    auto object = create();
    ASSERT_TRUE(object);
    // The arguments in the call below stand last first: text, flag, ratio, number. They are plain
    // copies of temporaries that live until the call has returned, so nothing in them is freed too
    // early.
    ntsys::Variant text;
    // The number arrives as a 16-bit integer and the flag as text; the server converts both.
    ASSERT_EQ(call(object.get(), u"Typed",
                   {*ntsys::Variant::from_text(u"x").get(), *ntsys::Variant::from_text(u"True").get(),
                    *ntsys::Variant::from_r8(1.5).get(), *from_i2(7).get()},
                   text.get()),
              S_OK);
    ASSERT_EQ(text.type(), VT_BSTR);
    EXPECT_EQ(ntsys::to_utf8(text->bstrVal), "x/7/1.500000/true");

    SHORT small = 1;
    LONG number = 10;
    double ratio = 0.75;
    VARIANT_BOOL flag = VARIANT_FALSE;
    ntsys::Bstr label(u"abc");
    // Five elements go in and two come back, which shows that the array itself is replaced and not
    // merely refilled.
    SAFEARRAY* list = SafeArrayCreateVector(VT_I4, 0, 5);
    // Builds an argument that points at the caller's own variable. The type must match that
    // variable exactly, since it alone says how much is read and written there.
    auto by_reference = [](VARTYPE vt, void* where) {
        VARIANT value;
        value.vt = VT_BYREF | vt;
        value.byref = where;
        return value;
    };
    ASSERT_EQ(call(object.get(), u"TypedOut",
                   {by_reference(VT_ARRAY | VT_I4, &list), by_reference(VT_BSTR, label.by_reference()),
                    by_reference(VT_BOOL, &flag), by_reference(VT_R8, &ratio), by_reference(VT_I4, &number),
                    by_reference(VT_I2, &small)},
                   nullptr),
              S_OK);
    // The inputs 1, 10, 0.75, false and "abc" have each been changed once. The list is built from
    // the number after its change, hence 11 and 12.
    EXPECT_EQ(small, 2);
    EXPECT_EQ(number, 11);
    EXPECT_EQ(ratio, 1.5);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(label.str(), u"abc!");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rgsabound[0].cElements, 2u);
    EXPECT_EQ(static_cast<LONG*>(list->pvData)[0], 11);
    EXPECT_EQ(static_cast<LONG*>(list->pvData)[1], 12);
    // The pointer now names the replacement, which belongs to this test.
    SafeArrayDestroy(list);
}

TEST_F(LocalServer, DualSlotsCallTheServer) {
    // The slot numbers follow from the interface's layout: IUnknown takes 0 to 2, IDispatch 3 to
    // 6, and the members of _Marshal start at 7 in the order of their declaration. Typed is thus
    // 9, TypedOut 10, Fail 11 and get_ProcessId 12. Inserting a member before these in marshal.h
    // shifts them, and the casts below would then call the wrong function.
    ntsys::ComPtr<_Marshal> object;
    ASSERT_EQ(CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_LOCAL_SERVER, IID__Marshal, object.put_void()),
              S_OK);
    // The slots are reached as a caller bound to the interface reaches them: by number.
    void** slots = *reinterpret_cast<void***>(object.get());
    using TypedOutSlot = HRESULT (*)(_Marshal*, SHORT*, LONG*, double*, VARIANT_BOOL*, BSTR*, SAFEARRAY**);
    using TypedSlot = HRESULT (*)(_Marshal*, LONG, double, VARIANT_BOOL, BSTR, BSTR*);
    using PidSlot = HRESULT (*)(_Marshal*, LONG*);
    using FailSlot = HRESULT (*)(_Marshal*);
    SHORT small = 4;
    LONG number = -1;
    double ratio = 3;
    VARIANT_BOOL flag = VARIANT_TRUE;
    ntsys::Bstr label(u"z");
    // Unlike the test through Invoke, this one starts without an array, so a null list must cross
    // as well.
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(reinterpret_cast<TypedOutSlot>(slots[10])(object.get(), &small, &number, &ratio, &flag,
                                                        label.by_reference(), &list),
              S_OK);
    EXPECT_EQ(small, 5);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(ratio, 6);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(label.str(), u"z!");
    ASSERT_NE(list, nullptr);
    // The number went from -1 to 0, so the list is {0, 1}.
    EXPECT_EQ(static_cast<LONG*>(list->pvData)[1], 1);
    SafeArrayDestroy(list);

    ntsys::Bstr joined;
    ntsys::Bstr word(u"w");
    ASSERT_EQ(reinterpret_cast<TypedSlot>(slots[9])(object.get(), -5, 0.25, VARIANT_FALSE, word.get(),
                                                    joined.put()),
              S_OK);
    EXPECT_EQ(joined.str(), u"w/-5/0.250000/false");
    LONG pid = 0;
    ASSERT_EQ(reinterpret_cast<PidSlot>(slots[12])(object.get(), &pid), S_OK);
    // A different process id proves that the call left this process.
    EXPECT_NE(pid, static_cast<LONG>(::getpid()));
    // Called through its slot, Fail gives its own code. The next test shows that Invoke wraps the
    // same failure.
    EXPECT_EQ(reinterpret_cast<FailSlot>(slots[11])(object.get()), MARSHAL_E_FAILED);
}

TEST_F(LocalServer, FailuresAndNamesComeBackAsTheServerGivesThem) {
    auto object = create();
    ASSERT_TRUE(object);
    EXCEPINFO exception{};
    // Invoke reports a failing member as DISP_E_EXCEPTION and puts the member's own code in the
    // exception record.
    EXPECT_EQ(call(object.get(), u"Fail", {}, nullptr, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, MARSHAL_E_FAILED);
    EXPECT_EQ(call(object.get(), u"NoSuchMember", {}, nullptr), DISP_E_UNKNOWNNAME);
    // Wait takes one argument and gets none, so the count is refused and no waiting takes place.
    EXPECT_EQ(call(object.get(), u"Wait", {}, nullptr), DISP_E_BADPARAMCOUNT);
    // Objects cannot cross; the call is refused before anything is sent.
    VARIANT object_argument;
    // The argument borrows the pointer without adding a reference, so it must not be cleared
    // afterwards.
    object_argument.vt = VT_DISPATCH;
    object_argument.pdispVal = object.get();
    ntsys::Variant result;
    EXPECT_EQ(call(object.get(), u"Echo", {object_argument}, result.get()), DISP_E_BADVARTYPE);

    ntsys::ComPtr<ITypeInfo> info;
    ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
    ntsys::Bstr name;
    // MEMBERID_NIL asks for the name of the interface itself rather than that of a member.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(name.str(), u"_Marshal");
    ntsys::ComPtr<IUnknown> other;
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, other.put_void()), E_NOINTERFACE);
}

TEST_F(LocalServer, OneServerServesEveryObjectAndEndsWithTheLast) {
    auto first = create();
    auto second = create();
    ASSERT_TRUE(first && second);
    // Equal process ids show that both objects live in one server, and the count of running
    // programs confirms that no second one was started.
    LONG pid = server_process(first.get());
    EXPECT_EQ(server_process(second.get()), pid);
    EXPECT_EQ(servers().size(), 1u);
    // Another client process reaches the same server.
    auto other = ntsys::testing::run_program(ntsys::testing::program_path("automate"),
                                             {"MarshalLib.Marshal", "get", "ProcessId"});
    EXPECT_EQ(other.exit_code, 0) << other.errors;
    EXPECT_EQ(other.output, "ProcessId = " + std::to_string(pid) + "\n");
    first.reset();
    // The second object still holds the server after the first has gone.
    EXPECT_TRUE(process_alive(pid));
    second.reset();
    // The server ends some time after the last release has been sent, so its end is polled for and
    // not checked at once.
    EXPECT_TRUE(ntsys::testing::wait_until([&] { return !process_alive(pid); }, std::chrono::seconds(10)));
    // The next client starts a fresh server.
    auto third = create();
    ASSERT_TRUE(third);
    EXPECT_NE(server_process(third.get()), pid);
}

TEST_F(LocalServer, ALockKeepsTheServerUntilItIsUndone) {
    ntsys::ComPtr<IClassFactory> factory;
    ASSERT_EQ(
        CoGetClassObject(CLSID_Marshal, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
        S_OK);
    // From here the lock alone can keep the server once the object below is released.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    ntsys::ComPtr<IDispatch> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.put_void()), S_OK);
    LONG pid = server_process(object.get());
    object.reset();
    // A server that ignored the lock would get time to end here, so the check that follows means
    // something.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(process_alive(pid));
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    // The client still holds the factory at this point, so a factory reference by itself does not
    // keep the server running.
    EXPECT_TRUE(ntsys::testing::wait_until([&] { return !process_alive(pid); }, std::chrono::seconds(10)));
    ntsys::ComPtr<IDispatch> late;
    // The old factory stays tied to the ended process: it reports the broken connection instead of
    // starting another server.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, late.put_void()), RPC_E_DISCONNECTED);
}

TEST_F(LocalServer, AClientThatDiesInACallEndsTheServer) {
    // The server creates this file when Wait begins. Its path travels in the environment, which
    // the client passes on, and is unset again here once the client has been started.
    std::string mark = m_instance.root() + "/wait.mark";
    ::setenv("MARSHAL_WAIT_MARK", mark.c_str(), 1);
    // The call would last 600000 ms, or ten minutes, so a server that ends within the ten seconds
    // allowed below cannot have ended because the call was over.
    ntsys::testing::SpawnedProgram client(
        {ntsys::testing::program_path("automate"), "MarshalLib.Marshal", "call", "Wait", "600000"});
    ::unsetenv("MARSHAL_WAIT_MARK");
    // Killing the client before the mark exists could hit it while it is still starting, with no
    // call under way.
    ASSERT_TRUE(ntsys::testing::wait_until([&] { return ::access(mark.c_str(), F_OK) == 0; },
                                           std::chrono::seconds(10)));
    // The process id is taken while the server runs, since it can no longer be looked up after the
    // end.
    auto running = servers();
    ASSERT_EQ(running.size(), 1u);
    client.kill();
    EXPECT_TRUE(
        ntsys::testing::wait_until([&] { return !process_alive(running[0].pid); }, std::chrono::seconds(10)));
}

TEST_F(LocalServer, AServerThatNeverOffersItsClassFailsTheCreation) {
    // Half a second keeps the test short, and the bound of five seconds below shows that the wait
    // really is limited.
    set_start_timeout(500);
    // Replaces the registered command line with one that starts the program but makes it pause
    // before offering its class. The quotes keep the path apart from the switch.
    set_text(HKEY_CLASSES_ROOT, std::string(marshal_class_key) + "\\LocalServer32", "",
             std::string("\"") + MARSHAL_SERVER + "\" --no-register");
    ntsys::ComPtr<IDispatch> object;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_ALL, IID_IDispatch, object.put_void()),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The failed creation must not leave the paused program behind.
    EXPECT_TRUE(no_server_left());

    // A command that cannot be run at all gives the same code as a server that stays silent.
    set_text(HKEY_CLASSES_ROOT, std::string(marshal_class_key) + "\\LocalServer32", "",
             "/nonexistent/server");
    EXPECT_EQ(CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, object.put_void()),
              CO_E_SERVER_EXEC_FAILURE);
    // The class has an entry for a local server and none for a library, so asking for an
    // in-process server alone finds no class.
    EXPECT_EQ(
        CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()),
        REGDB_E_CLASSNOTREG);
}

TEST_F(LocalServer, RegistrationWritesAndRemovesTheClassEntries) {
    auto value = [](const std::string& path) {
        char text[512] = {};
        DWORD size = sizeof text, type = 0;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::string("<none>");
        RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        return std::string(text);
    };
    EXPECT_EQ(value("MarshalLib.Marshal\\CLSID"), "{5A3C0013-0000-4000-8000-00000000C0DE}");
    // The registered path stands in quotes, so a space in it would not split the command. The type
    // library entry further down holds the bare path.
    EXPECT_EQ(value(std::string(marshal_class_key) + "\\LocalServer32"),
              std::string("\"") + MARSHAL_SERVER + "\"");
    EXPECT_EQ(value(std::string(marshal_class_key) + "\\TypeLib"), "{5A3C0011-0000-4000-8000-00000000C0DE}");
    // The path below the library's id names the version, the language and the platform, with 1.0
    // matching the 1 and 0 in the server's class table.
    EXPECT_EQ(value("TypeLib\\{5A3C0011-0000-4000-8000-00000000C0DE}\\1.0\\409\\win64"), MARSHAL_SERVER);
    EXPECT_EQ(value("Interface\\{5A3C0012-0000-4000-8000-00000000C0DE}"), "_Marshal");
    // The fixture registers with "/RegServer", so this also shows that a hyphen and other letter
    // case are accepted.
    auto removed = ntsys::testing::run_program(MARSHAL_SERVER, {"-unregserver"});
    ASSERT_EQ(removed.exit_code, 0) << removed.errors;
    EXPECT_EQ(value("MarshalLib.Marshal"), "<none>");
    EXPECT_EQ(value(marshal_class_key), "<none>");
    EXPECT_EQ(value("TypeLib\\{5A3C0011-0000-4000-8000-00000000C0DE}"), "<none>");
    EXPECT_EQ(value("Interface\\{5A3C0012-0000-4000-8000-00000000C0DE}"), "<none>");
    // Started with no switch, the program ends with 2 instead of waiting for clients.
    EXPECT_EQ(ntsys::testing::run_program(MARSHAL_SERVER, {}).exit_code, 2);
}

TEST_F(LocalServer, RegsvrRunsAServerProgramWithItsSwitches) {
    // The name resolves just while the registration exists, which makes it a quick test for both
    // directions.
    auto registered = [] {
        CLSID clsid{};
        return CLSIDFromProgID(u"MarshalLib.Marshal", &clsid) == S_OK;
    };
    auto regsvr = ntsys::testing::program_path("regsvr");
    // The fixture has already registered the server, so the removal comes first and the later
    // registration has something to prove.
    auto removed = ntsys::testing::run_program(regsvr, {"-u", MARSHAL_SERVER});
    EXPECT_EQ(removed.exit_code, 0) << removed.errors;
    EXPECT_FALSE(registered());
    auto added = ntsys::testing::run_program(regsvr, {MARSHAL_SERVER});
    EXPECT_EQ(added.exit_code, 0) << added.errors;
    EXPECT_TRUE(registered());
    // A program whose switch fails makes regsvr fail.
    EXPECT_EQ(ntsys::testing::run_program(regsvr, {"/bin/false"}).exit_code, 1);
}

TEST_F(LocalServer, AnotherUserCannotReachTheServerNorPlantOne) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to run a body as nobody";
    auto object = create();
    ASSERT_TRUE(object);
    // The server's sockets lie in a folder per user, named by the numeric user id, and each socket
    // is named by its class id.
    std::string folder = m_instance.root() + "/run/com/" + std::to_string(::geteuid());
    std::string socket = folder + "/" + marshal_socket;
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link in place of the folder would not pass
    // for it.
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // The folder keeps nobody out.
    EXPECT_EQ(
        ntsys::testing::run_unprivileged([&] { return raw_connect(socket) < 0 && errno == EACCES ? 0 : 1; }),
        0);
    // Were the modes loosened, the server itself still turns the caller away unanswered.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    // The body's result tells the cases apart: 2 means that no connection came about, 1 that the
    // server answered, and 0 that it hung up without a reply.
    EXPECT_EQ(ntsys::testing::run_unprivileged([&] {
                  int fd = raw_connect(socket);
                  if (fd < 0)
                      return 2;
                  const char request[] = {33, 0, 0, 0, 1};
                  (void)::send(fd, request, sizeof request, MSG_NOSIGNAL);
                  char reply[4];
                  ssize_t got = ::recv(fd, reply, sizeof reply, 0);
                  // Zero bytes mean that the other end closed, and a negative result that the
                  // connection broke. Both count as no answer.
                  return got <= 0 ? 0 : 1;
              }),
              0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // The folder is private again, and the rightful client's connection has survived the
    // stranger's attempt.
    EXPECT_GT(server_process(object.get()), 0);

    // A folder that another user made for nobody, or a socket of another user in nobody's own
    // folder, is not talked to.
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::string nobody_folder = m_instance.root() + "/run/com/" + std::to_string(nobody->pw_uid);
    // The test runs as root, so this folder bears nobody's id as its name but belongs to uid 0.
    // That mismatch is what the next attempt must trip over.
    ASSERT_EQ(::mkdir(nobody_folder.c_str(), 0700), 0);
    // Just E_ACCESSDENIED counts as success, so a creation that worked or failed for some other
    // reason makes the body return 1.
    auto create_as_nobody = [] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IDispatch* planted = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(&planted));
        return hr == E_ACCESSDENIED ? 0 : 1;
    };
    EXPECT_EQ(ntsys::testing::run_unprivileged(create_as_nobody), 0);
    EXPECT_NE(ntsys::testing::read_text_file(m_instance.root() + "/ntsysd.log")
                  .find("refusing " + nobody_folder + ": it belongs to uid 0"),
              std::string::npos)
        << "the daemon says why";
    // With the owner put right the folder passes, and the socket inside is the one thing left to
    // object to.
    ASSERT_EQ(::chown(nobody_folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // This user's socket, planted in nobody's own folder and open to anybody.
    ASSERT_EQ(::link(socket.c_str(), (nobody_folder + "/" + marshal_socket).c_str()), 0);
    // The link made above is a second name for the same socket, so this change of mode applies to
    // the planted name too. Its owner is still this user.
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    // The mode would now let nobody connect, so the refusal has to come from the owner of the
    // socket.
    EXPECT_EQ(ntsys::testing::run_unprivileged(create_as_nobody), 0);
}

// Only the daemon makes the users' folders, so nobody can make another user's first; each user's own
// is made for them on first use.
TEST_F(LocalServer, EachUsersFolderIsMadeForThemAndNobodyCanTakeAnothersFirst) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to run a body as nobody";
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::string com = m_instance.root() + "/run/com/";
    std::string ours = com + std::to_string(::geteuid());
    std::string theirs = com + std::to_string(nobody->pw_uid);
    // This runs before the first creation, when neither folder has been made yet. EACCES is
    // required because another error, such as EEXIST, would not show that the parent folder is
    // closed to nobody.
    EXPECT_EQ(ntsys::testing::run_unprivileged([&] {
                  for (const std::string& folder : {ours, theirs}) {
                      if (::mkdir(folder.c_str(), 0700) == 0 || errno != EACCES)
                          return 1;
                  }
                  return 0;
              }),
              0);
    // Creating an object brings this user's folder into being, and the body run as nobody below
    // does the same for the other one.
    auto object = create();
    ASSERT_TRUE(object);
    EXPECT_GT(server_process(object.get()), 0);

    EXPECT_EQ(ntsys::testing::run_unprivileged([] {
                  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
                  IDispatch* own = nullptr;
                  if (CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                       reinterpret_cast<void**>(&own)) != S_OK)
                      return 1;
                  own->Release();
                  return 0;
              }),
              0);
    // Each folder must belong to the user whose id it is named by, although neither user made it
    // directly.
    for (auto [folder, owner] : {std::pair{ours, ::geteuid()}, std::pair{theirs, nobody->pw_uid}}) {
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0) << folder;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
        EXPECT_EQ(status.st_uid, owner) << folder;
        // The mask 07777 takes in the set-id and sticky bits as well, so none of those may be set
        // either.
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
}

namespace {

// The server's soft limit on its user's threads; 1 leaves it none beyond those it has.
bool limit_threads(pid_t pid, rlim_t most) {
    // The present limits are read first so that the hard limit is written back unchanged.
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_NPROC, nullptr, &limit) != 0)
        return false;
    // The soft limit may not exceed the hard one, so asking for RLIM_INFINITY raises it as far as
    // the hard limit allows instead of failing.
    limit.rlim_cur = std::min(most, limit.rlim_max);
    return ::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0;
}

} // namespace

// Run by a user of its own, so that the limit on that user's threads binds the server alone.
TEST_F(LocalServer, AtTheThreadLimitANewClientIsTurnedAwayAndTheOthersAreServed) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to run the client as a user of its own";
    // The body runs as another user and reports through its result: each number from 10 to 15
    // names the step that went wrong.
    int outcome = ntsys::testing::OwnUserDaemon::run_as_user([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        auto first = create();
        if (!first)
            return 10;
        LONG pid = server_process(first.get());
        // The limit counts all tasks of the user, and the server's own already reach 1, so its
        // next attempt to start a thread fails while the running ones go on.
        if (pid <= 0 || !limit_threads(pid, 1))
            return 11;
        ntsys::ComPtr<IDispatch> refused;
        HRESULT hr =
            CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, refused.put_void());
        // The server is already running, so the new client does reach it, and the refusal shows as
        // a dropped connection rather than a failed start.
        if (hr != RPC_E_DISCONNECTED) {
            std::fprintf(stderr, "refused client: 0x%08X\n", static_cast<unsigned>(hr));
            return 12;
        }
        // The client that was connected before the limit must still be served by the same process.
        if (server_process(first.get()) != pid)
            return 13;
        if (!limit_threads(pid, RLIM_INFINITY))
            return 14;
        // The same process id shows that the server got over the refusal and was not replaced by a
        // new one.
        auto later = create();
        return later && server_process(later.get()) == pid ? 0 : 15;
    });
    EXPECT_EQ(outcome, 0);
}

TEST_F(LocalServer, AServerWithoutAThreadToAcceptClientsSaysSoAndEnds) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to run the client as a user of its own";
    std::string errors = m_instance.root() + "/server.errors";
    // The file is opened before the change of user, so the body needs no right to create it and
    // uses the descriptor it inherits.
    ntsys::Fd written(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(written.valid());
    int outcome = ntsys::testing::OwnUserDaemon::run_as_user([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The server inherits the limit and this stderr; the client's own tasks fill all but one
        // place, which the server's process takes.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        rlimit most{};
        ::getrlimit(RLIMIT_NPROC, &most);
        // With three tasks running, for example, the limit becomes 4: the server's process is the
        // fourth, and the thread it needs for accepting clients would be the fifth.
        most.rlim_cur = static_cast<rlim_t>(ntsys::testing::OwnUserDaemon::user_tasks()) + 1;
        // Descriptor 2 is replaced last, so that what the server writes to its stderr lands in the
        // file.
        if (::setrlimit(RLIMIT_NPROC, &most) != 0 || ::dup2(written.get(), 2) != 2)
            return 10;
        ntsys::ComPtr<IDispatch> object;
        HRESULT hr =
            CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, object.put_void());
        // To the client this looks like any other server that did not start. The reason is found
        // in the server's own output.
        return hr == CO_E_SERVER_EXEC_FAILURE ? 0 : 11;
    });
    EXPECT_EQ(outcome, 0);
    std::string said = ntsys::testing::read_text_file(errors);
    // The code 0x8007000E is E_OUTOFMEMORY, reported here for the thread that could not be made.
    EXPECT_NE(said.find("Could not OFFER the class: 0x8007000E"), std::string::npos) << said;
    EXPECT_TRUE(no_server_left());
}
