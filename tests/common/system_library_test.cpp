// ole32 and oleaut32 loaded at run time from the system folder, and their functions answering as
// the platform's do while the libraries are not loaded. Each test runs in a process of its own
// under ctest, which starts without either library.
#include "common/owner.h"
#include "common/system_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace cordreg;

namespace {

// GetModuleHandleA adds no reference, so asking neither loads a library nor keeps one loaded.
bool Mapped(const char* name) {
    return GetModuleHandleA(name) != nullptr;
}

TEST(SystemLibrary, FunctionsAnswerAsUnavailableWhileTheLibraryIsNotLoaded) {
    // The answers below mean something only if neither library is in the process yet, so the test
    // stops here otherwise.
    ASSERT_FALSE(Mapped("ole32.dll"));
    ASSERT_FALSE(Mapped("oleaut32.dll"));
    EXPECT_EQ(FindSystemFunction(SystemLibrary::kOle32, "CoTaskMemAlloc"), nullptr);
    EXPECT_EQ(ole::TaskMemAlloc(16), nullptr);
    EXPECT_EQ(ole::TaskMemRealloc(nullptr, 16), nullptr);
    ole::TaskMemFree(nullptr);
    EXPECT_EQ(ole::Initialize(), CO_E_DLLNOTFOUND);
    wchar_t text[64];
    EXPECT_EQ(ole::StringFromGuid(GUID_NULL, text, 64), 0);
    // Starts out non-null so that the check below proves a failed CreateInstance clears the
    // pointer.
    void* created = &text;
    EXPECT_EQ(ole::CreateInstance(GUID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &created),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(ole::AllocString(L"text"), nullptr);
    VARIANT empty = {};
    V_VT(&empty) = VT_EMPTY;
    EXPECT_EQ(ole::ClearVariant(&empty), S_OK) << "an empty VARIANT holds nothing to clear";
    // The type alone decides: VT_EMPTY succeeds without oleaut32, while VT_I4 reports the library
    // as missing even though a number owns no memory.
    VARIANT number = {};
    V_VT(&number) = VT_I4;
    EXPECT_EQ(ole::ClearVariant(&number), CO_E_DLLNOTFOUND);
    EXPECT_FALSE(Mapped("ole32.dll")) << "looking functions up loads nothing";
}

TEST(SystemLibrary, LoadsTheSystemFoldersCopyAndKeepsItUntilReleased) {
    ASSERT_FALSE(Mapped("ole32.dll"));
    char system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
    {
        UniqueModule com(LoadSystemLibrary(SystemLibrary::kOle32));
        ASSERT_TRUE(com);
        char path[MAX_PATH];
        ASSERT_NE(GetModuleFileNameA(com.Get(), path, MAX_PATH), 0u);
        // Windows paths ignore case, and the loader may report the folder in a different case from
        // GetSystemDirectoryA.
        EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path, -1,
                                 (std::string(system) + "\\ole32.dll").c_str(), -1),
                  CSTR_EQUAL)
            << path;
        EXPECT_NE(FindSystemFunction(SystemLibrary::kOle32, "CoTaskMemAlloc"), nullptr);
    }
    // By now com has gone and given up its reference, so something else must be keeping the
    // library mapped.
    EXPECT_TRUE(Mapped("ole32.dll")) << "the first load keeps a reference of its own";
    ReleaseSystemLibraries();
    EXPECT_FALSE(Mapped("ole32.dll"));
    // After the release the lookup must answer null again, not an address in the unmapped library.
    EXPECT_EQ(FindSystemFunction(SystemLibrary::kOle32, "CoTaskMemAlloc"), nullptr);
}

TEST(SystemLibrary, TaskMemoryComesFromOle32AndGoesBackToIt) {
    UniqueModule com(LoadSystemLibrary(SystemLibrary::kOle32));
    ASSERT_TRUE(com);
    UniqueTaskMem<char> block(static_cast<char*>(ole::TaskMemAlloc(16)));
    ASSERT_TRUE(block);
    // Fifteen characters and the terminating zero fill the block exactly.
    std::memcpy(block.Get(), "sixteen bytes..", 16);
    // Kept apart from block until checked: a failed reallocation leaves the old memory valid and
    // still owned by block.
    char* grown = static_cast<char*>(ole::TaskMemRealloc(block.Get(), 4096));
    ASSERT_NE(grown, nullptr);
    // The reallocation has already disposed of the old pointer. Resetting straight to grown would
    // free that pointer again, so it is released first.
    block.Release();
    block.Reset(grown);
    EXPECT_STREQ(block.Get(), "sixteen bytes..") << "a reallocation keeps the contents";
    // The platform's allocator knows the block as its own.
    IMalloc* allocator = nullptr;
    // decltype takes the signature from the platform's declaration without calling or importing
    // CoGetMalloc; the address comes from the loaded library.
    const auto getMalloc = reinterpret_cast<decltype(&CoGetMalloc)>(
        reinterpret_cast<void*>(FindSystemFunction(SystemLibrary::kOle32, "CoGetMalloc")));
    ASSERT_NE(getMalloc, nullptr);
    ASSERT_EQ(getMalloc(1, &allocator), S_OK);
    // DidAlloc answers 1 for a block of this allocator, 0 for a foreign one and -1 when it can't
    // tell.
    EXPECT_EQ(allocator->DidAlloc(block.Get()), 1);
    allocator->Release();
    // Freed while ole32 is still loaded, ahead of the release below.
    block.Reset();
    ReleaseSystemLibraries();
}

} // namespace
