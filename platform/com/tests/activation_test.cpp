/*
 * Tests creating in-process objects through the public COM calls, from initialisation and
 * registration to unloading the server library. The tests on the SampleServer fixture start with
 * the sample class registered, then take away the registration or the references and check what
 * the calls or the loader report. The regsvr tests run it as a program and judge it by exit code
 * and error text.
 */
#include "com/tests/sample_fixture.h"

#include <dlfcn.h>

using ntsys::ComPtr;
using ntsys::testing::program_path;
using ntsys::testing::run_program;

namespace {

bool sample_server_loaded() {
    // RTLD_NOLOAD gives a handle only for a library already in the process, so asking does not
    // load it. That handle still counts as a reference, and without the dlclose the later unload
    // could not be seen.
    void* handle = dlopen(SAMPLE_SERVER, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

TEST(Activation, NeedsInitialisationAndARegisteredClass) {
    ntsys::testing::TestInstance instance;
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The thread keeps its first mode. The refused call adds no initialisation, so the one
    // CoUninitialize at the end is enough.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"SampleLib.Sample", &clsid), CO_E_CLASSSTRING);
    CoUninitialize();
}

TEST_F(SampleServer, RegistrationNamesClassProgIdAndTypeLibrary) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"samplelib.sample", &clsid), S_OK) << "ProgIDs ignore letter case";
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Sample));
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_Sample, &progid), S_OK);
    EXPECT_EQ(std::u16string(progid), u"SampleLib.Sample");
    CoTaskMemFree(progid);
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_SampleLib, 1, 0, 0x409, library.put()), S_OK);
    EXPECT_EQ(library->GetTypeInfoCount(), 2u);

    // One run must remove both the class and the type library; the two failures below check each.
    auto removed = run_program(program_path("regsvr"), {"-u", SAMPLE_SERVER});
    ASSERT_EQ(removed.exit_code, 0) << removed.errors;
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(LoadRegTypeLib(LIBID_SampleLib, 1, 0, 0x409, library.put()), TYPE_E_LIBNOTREGISTERED);
}

// An ordinary user may remove neither the class nor the type library: the class's refusal, the
// first failure, is the one reported, and the registration stays.
TEST_F(SampleServer, UnregisteringWithoutTheRightReportsTheFirstRefusal) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to become nobody";
    // The exit code tells the stages apart: 2 for a library that does not load, 3 for a missing
    // export, 1 for any result other than the access refusal.
    int exit_code = ntsys::testing::run_unprivileged([] {
        void* library = dlopen(SAMPLE_SERVER, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return 2;
        auto unregister = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllUnregisterServer"));
        if (!unregister)
            return 3;
        return unregister() == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ? 0 : 1;
    });
    EXPECT_EQ(exit_code, 0);
    EXPECT_TRUE(create()) << "the registration is still there";
}

TEST_F(SampleServer, UnusedLibraryIsUnloadedOnlyOnceItsObjectsAndLocksAreGone) {
    ComPtr<IDispatch> object = create();
    ASSERT_TRUE(object);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(
        CoGetClassObject(CLSID_Sample, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
        S_OK);
    ASSERT_TRUE(sample_server_loaded());
    CoFreeUnusedLibraries();
    EXPECT_TRUE(sample_server_loaded()) << "an object is alive";
    object.reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(sample_server_loaded()) << "a reference to the class factory is held";
    // Locked before the factory is let go, so that after the reset the lock alone keeps the
    // library loaded.
    factory->LockServer(TRUE);
    factory.reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(sample_server_loaded()) << "the server is locked";
    // The lock outlives the factory that took it, so another factory can undo it. That one must go
    // before the sweep too, since it is itself a hold on the library.
    ASSERT_EQ(
        CoGetClassObject(CLSID_Sample, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
        S_OK);
    factory->LockServer(FALSE);
    factory.reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(sample_server_loaded());
    EXPECT_TRUE(create()) << "a later creation loads it again";
}

TEST(Regsvr, ReportsLibrariesItCannotUse) {
    ntsys::testing::TestInstance instance;
    auto missing = run_program(program_path("regsvr"), {"/nonexistent/library.so"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.errors.find("cannot load"), std::string::npos) << missing.errors;
    // This library loads but lacks the export, so the failure comes one step later than for the
    // missing file.
    auto no_export = run_program(program_path("regsvr"), {program_path("libntsys.so")});
    EXPECT_EQ(no_export.exit_code, 1);
    EXPECT_NE(no_export.errors.find("DllRegisterServer"), std::string::npos) << no_export.errors;
    EXPECT_EQ(run_program(program_path("regsvr"), {}).exit_code, 2);
}
