// ModuleRecord::Attach and ModuleRecord::Detach over object tables of both entry widths.
#include "module/module.h"

#include <gtest/gtest.h>

#include <string>

using namespace cordreg;

namespace {

// Shared by the callbacks below: each appends its mark, so one string comparison checks both who
// ran and in what order. A test clears it before the calls it looks at.
std::string g_calls;

void WINAPI CallbackA(BOOL attaching) {
    g_calls += attaching ? "A+" : "A-";
}
void WINAPI CallbackB(BOOL attaching) {
    g_calls += attaching ? "B+" : "B-";
}
// The argument goes into the mark, so nodes of one termination list can be told apart.
void WINAPI Terminate(DWORD_PTR argument) {
    g_calls += "T" + std::to_string(argument);
}

// A class object that records its release.
struct CountedObject : IUnknown {
    // Counts calls to Release and is no reference count: the object lives on the test's stack, so
    // nothing here may delete it.
    ULONG releases = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return ++releases; }
};

const CLSID kClassA = {1, 0, 0, {0}};
const CLSID kClassB = {2, 0, 0, {0}};

TEST(ModuleRecord, RejectsMissingRecord) {
    EXPECT_EQ(ModuleRecord::Attach(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(ModuleRecord::Detach(nullptr), E_INVALIDARG);
}

TEST(ModuleRecord, AttachFillsRecordAndDetachReleasesClassObjects) {
    CountedObject object;
    // The empty third entry has a null class id, which ends the walk. Only the first entry carries
    // a class object, so exactly one release is expected after Detach.
    ObjectEntry table[] = {
        {&kClassA, nullptr, nullptr, nullptr, &object, nullptr, nullptr, nullptr, CallbackA},
        {&kClassB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, CallbackB},
        {},
    };
    ModuleRecord record{};
    record.size = kModuleRecordSize;
    // Starts at a nonzero value so that the zero expected below shows Attach resetting it.
    record.lockCount = 7;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    g_calls.clear();
    ASSERT_EQ(ModuleRecord::Attach(&record, table, instance), S_OK);
    EXPECT_EQ(g_calls, "A+B+");
    EXPECT_EQ(record.moduleInstance, instance);
    EXPECT_EQ(record.resourceInstance, instance);
    EXPECT_EQ(record.typeLibraryInstance, instance);
    EXPECT_EQ(record.objectTable, table);
    EXPECT_EQ(record.lockCount, 0);
    EXPECT_EQ(record.heapOwned, 1);
    EXPECT_EQ(record.heap, nullptr);
    EXPECT_EQ(record.terminationList, nullptr);
    // The class-object lock works between attach and detach.
    EnterCriticalSection(&record.classObjectLock);
    LeaveCriticalSection(&record.classObjectLock);

    // The head holds 1 and its successor 2, so T1T2 after A-B- means the list runs from its head,
    // once the class callbacks have been told of the detach.
    record.terminationList =
        new TerminationNode{Terminate, 1, new TerminationNode{Terminate, 2, nullptr}};
    g_calls.clear();
    ASSERT_EQ(ModuleRecord::Detach(&record), S_OK);
    EXPECT_EQ(g_calls, "A-B-T1T2");
    EXPECT_EQ(object.releases, 1u);
    EXPECT_EQ(table[0].classObject, nullptr);
}

// The terminator is the sole entry here, and a null instance is accepted as well.
TEST(ModuleRecord, EmptyTableRunsNoCallback) {
    ObjectEntry table[] = {{}};
    ModuleRecord record{};
    record.size = kModuleRecordSize;
    g_calls.clear();
    EXPECT_EQ(ModuleRecord::Attach(&record, table, nullptr), S_OK);
    EXPECT_EQ(ModuleRecord::Detach(&record), S_OK);
    EXPECT_EQ(g_calls, "");
}

TEST(ModuleRecord, SevenWordEntriesHaveNoClassCallback) {
    // Words 7 and 8 of a nine-word entry are the next seven-word entry's class id and
    // registration function: the walk must not call them as a class callback.
    void* words[7 * 2 + 1] = {};
    words[0] = const_cast<CLSID*>(&kClassA);
    words[7] = const_cast<CLSID*>(&kClassB);
    // Read at nine words per entry, word 8 would be the first entry's class callback and would
    // leave a mark in g_calls. Read at seven, it is word 1 of the second entry, which neither
    // Attach nor Detach calls.
    words[8] = reinterpret_cast<void*>(&CallbackA);
    ModuleRecord record{};
    record.size = kModuleRecordSizeShortEntries;
    g_calls.clear();
    ASSERT_EQ(ModuleRecord::Attach(&record, reinterpret_cast<ObjectEntry*>(words), nullptr), S_OK);
    ASSERT_EQ(ModuleRecord::Detach(&record), S_OK);
    EXPECT_EQ(g_calls, "");
}

TEST(ModuleRecord, SizeOneHundredWalksSevenWordEntries) {
    // Two seven-word entries followed by a null class id at word 14.
    void* words[7 * 2 + 9] = {};
    words[0] = const_cast<CLSID*>(&kClassA);
    words[7] = const_cast<CLSID*>(&kClassB);
    ModuleRecord record{};
    record.size = kModuleRecordSizeShortEntries;
    auto* first = reinterpret_cast<ObjectEntry*>(words);
    ObjectEntry* second = NextObjectEntry(&record, first);
    EXPECT_EQ(second->classId, &kClassB);
    EXPECT_EQ(NextObjectEntry(&record, second)->classId, nullptr);
    // The memory stays the same and only the size changes: the step from the first entry grows
    // from 7 words to 9, so the record's size alone selects the entry width.
    record.size = kModuleRecordSize;
    EXPECT_EQ(reinterpret_cast<void**>(NextObjectEntry(&record, first)), words + 9);
}

} // namespace
