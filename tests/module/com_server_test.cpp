// The object-table machinery over tables of its own: class objects under the class-object lock,
// registration with exclusion and category maps, and the module's own type library.
#include "module/com_server.h"

#include "module/com_fixtures.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

#include <comcat.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace cordreg;
using namespace comtest;
using namespace testsupport;

namespace {

// Classes and categories, with the letters the call log names them by.
const GUID kClassA = {0xC1A55A, 0, 0, {0xC0, 0x4D, 0, 0, 0, 0, 0, 0xA}};
const GUID kClassB = {0xC1A55B, 0, 0, {0xC0, 0x4D, 0, 0, 0, 0, 0, 0xB}};
const GUID kClassC = {0xC1A55C, 0, 0, {0xC0, 0x4D, 0, 0, 0, 0, 0, 0xC}};
const GUID kClassD = {0xC1A55D, 0, 0, {0xC0, 0x4D, 0, 0, 0, 0, 0, 0xD}};
// Appears in no row of Letter, so the log shows it as "?". The class-object test asks for it as a
// class its table lacks, while g_registrationTable gives it to the entry that has neither a
// registration function nor a category map.
const GUID kClassMissing = {0xC1A55F, 0, 0, {0xC0, 0x4D, 0, 0, 0, 0, 0, 0xF}};
// The last byte of a category id is its letter in ASCII. In registry text this one ends in
// C04D-000000000050, since 'P' is 0x50, and the Wine manager test spells that out by hand.
const GUID kCategoryP = {0xCA7E9, 0, 0, {0xC0, 0x4D, 0, 0, 0, 0, 0, 'P'}};
const GUID kCategoryQ = {0xCA7E9, 0, 0, {0xC0, 0x4D, 0, 0, 0, 0, 0, 'Q'}};
const GUID kCategoryR = {0xCA7E9, 0, 0, {0xC0, 0x4D, 0, 0, 0, 0, 0, 'R'}};
// Stands only where the machinery must not look: in the map of the excluded class B and behind the
// end pair of kMapKinds. An 'N' in the log therefore means that a map was read which should have
// been left alone, or read too far.
const GUID kCategoryNever = {0xCA7E9, 0, 0, {0xC0, 0x4D, 0, 0, 0, 0, 0, 'N'}};

// Ids are compared by value, because the category calls pass ids that need not be the constants
// above but may be copies of them.
std::string Letter(const GUID& id) {
    const struct {
        const GUID* id;
        char letter;
    } names[] = {{&kClassA, 'A'},    {&kClassB, 'B'},       {&kClassC, 'C'},
                 {&kClassD, 'D'},    {&kCategoryP, 'P'},    {&kCategoryQ, 'Q'},
                 {&kCategoryR, 'R'}, {&kCategoryNever, 'N'}};
    for (const auto& name : names) {
        if (IsEqualGUID(*name.id, id)) {
            return std::string(1, name.letter);
        }
    }
    // An id without a letter still leaves a visible mark, so an unexpected class or category makes
    // the log comparison fail instead of vanishing from it.
    return "?";
}

// The order of everything the machinery calls, as "R0+ I:AP ..." .
std::string g_log;
// Puts a single space between entries and none in front of the first, so a whole run can be
// compared with one literal. The string has no lock: tests that log from a second thread must join
// it before they read the log.
void Log(const std::string& text) {
    g_log += g_log.empty() ? text : " " + text;
}

// Registration functions of table entries 0 to 3 and what each answers.
HRESULT g_registerResult[4];
// A table entry's registration function receives just the BOOL, so the template gives each entry a
// function of its own that knows its index. Entry 2 logs "R2+" when registering and "R2-" when
// unregistering. The scripted result is returned for both directions, which lets a test make
// unregistration fail too.
template <int N> HRESULT WINAPI RegisterClassN(BOOL doRegister) {
    Log("R" + std::to_string(N) + (doRegister ? "+" : "-"));
    return g_registerResult[N];
}
// Logs "x" so that the test sees the exclusion function was asked, and at which point. The entry's
// registration function and category map must then leave no trace behind it.
BOOL WINAPI Excluded() {
    Log("x");
    return 7; // any nonzero answer excludes
}
// Zero keeps the class in. An entry with this function logs "i" before its "R", while an entry
// whose exclusion word is null logs no letter for the question.
BOOL WINAPI Included() {
    Log("i");
    return FALSE;
}

// Kind 1 leads to the implemented-category calls, kind 2 to the required ones, and a pair of kind
// 0 ends the map. For class A this gives "I:AP Q:AQ" on registration.
const CategoryMapEntry kMapA[] = {{1, &kCategoryP}, {2, &kCategoryQ}, {0, nullptr}};
const CategoryMapEntry kMapB[] = {{1, &kCategoryNever}, {0, nullptr}};
// Kind 7 comes first to show two rules at once: a nonzero kind other than 1 counts as required,
// and pairs are applied in map order. Class D therefore logs "Q:DR I:DP", not the implemented
// category first.
const CategoryMapEntry kMapD[] = {{7, &kCategoryR}, {1, &kCategoryP}, {0, nullptr}};
// Pairs past the end pair are never read.
const CategoryMapEntry kMapKinds[] = {{1, &kCategoryP},
                                      {2, &kCategoryQ},
                                      {0xFFFFFFFF, &kCategoryR},
                                      {0, nullptr},
                                      {1, &kCategoryNever}};
const CategoryMapEntry* WINAPI MapA() {
    return kMapA;
}
const CategoryMapEntry* WINAPI MapB() {
    return kMapB;
}
const CategoryMapEntry* WINAPI MapD() {
    return kMapD;
}
// Covers the case of a map function that is present but answers null, which is different from a
// null function word in the entry. Both must pass without a category call.
const CategoryMapEntry* WINAPI NoMap() {
    return nullptr;
}

// A component categories manager that logs its calls and fails the ones it is told to. Its
// factory is put in front of the system's with CoRegisterClassObject, which CoCreateInstance
// consults first.
class RecordingCategories : public ICatRegister {
public:
    HRESULT createResult = S_OK; // what creating the manager answers
    // Compared with the index of the call, counting from 0: with 1 the first category call
    // succeeds and the second and later ones fail. A negative value switches failures off.
    int failFrom = -1;           // calls from this index on fail (counted across the manager)
    HRESULT failResult = E_FAIL;
    // Counts attempts, including those that createResult turns into failures.
    int creations = 0;
    // Runs on until a test resets it. A test that reuses the manager with a new failFrom has to
    // set this back to 0 for the indexes to start afresh.
    int calls = 0;
    LONG references = 0; // the manager's references handed out and not released

    IClassFactory* factory() { return &factory_; }

    // A successful query takes a counted reference, which is how creation through the factory
    // shows up in references and how a missing Release is noticed at the end of the test.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ICatRegister)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<ICatRegister*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references); }
    // Reaching zero destroys nothing, because the manager is a member of the fixture and lives as
    // long as the fixture does.
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&references); }

    // The machinery has no need to define categories. Should it do so, the log gets
    // "RegisterCategories:?#0", which no expected log contains, so the comparison fails.
    HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG, CATEGORYINFO*) override {
        return Call("RegisterCategories", kClassMissing, 0, nullptr);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG, CATID*) override {
        return Call("UnRegisterCategories", kClassMissing, 0, nullptr);
    }
    HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID id, ULONG count,
                                                          CATID* categories) override {
        return Call("I", id, count, categories);
    }
    // The "U" prefix sets removal apart from registration: taking category P off class A logs
    // "UI:AP", where adding it logs "I:AP".
    HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID id, ULONG count,
                                                            CATID* categories) override {
        return Call("UI", id, count, categories);
    }
    HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID id, ULONG count,
                                                         CATID* categories) override {
        return Call("Q", id, count, categories);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID id, ULONG count,
                                                           CATID* categories) override {
        return Call("UQ", id, count, categories);
    }

private:
    // The factory COM gets from CoRegisterClassObject. It is embedded in its owner and holds a
    // plain pointer back, so the two share one lifetime and the registration must be revoked
    // before the owner goes away.
    class Factory : public IClassFactory {
    public:
        explicit Factory(RecordingCategories* owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        // Fixed answers instead of a count: the factory's lifetime is its owner's, and references
        // to the factory are not part of what the tests check. Only the manager's references are
        // counted.
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
            // Counted before the checks below, so a refused or failed creation is included. The
            // test with E_OUTOFMEMORY relies on this to see how often a manager was asked for.
            ++owner_->creations;
            *out = nullptr;
            if (outer != nullptr) {
                return CLASS_E_NOAGGREGATION;
            }
            if (FAILED(owner_->createResult)) {
                return owner_->createResult;
            }
            // The reference handed out here is counted in the owner's references and must be
            // released by whoever created the manager.
            return owner_->QueryInterface(iid, out);
        }
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    private:
        RecordingCategories* owner_;
    };

    Factory factory_{this};

    // Builds one log entry from the call's letter, the class and its categories: "I", class A and
    // category P give "I:AP".
    HRESULT Call(const char* what, REFCLSID id, ULONG count, const CATID* categories) {
        std::string text = std::string(what) + ":" + Letter(id);
        for (ULONG i = 0; i < count; ++i) {
            text += Letter(categories[i]);
        }
        // The count is shown unless it is 1. Passing P and Q together would log "I:APQ#2", so an
        // expected log without "#" also proves that categories are handed over one at a time.
        if (count != 1) {
            text += "#" + std::to_string(count);
        }
        Log(text);
        // The index is taken and advanced as the first operand, so successful calls count as well,
        // even with failures switched off. With failFrom at 1, call 0 answers S_OK, and calls 1, 2
        // and on answer failResult.
        return calls++ >= failFrom && failFrom >= 0 ? failResult : S_OK;
    }
};

// A record over a table, attached for one test; its type library is looked for beside module.
class TableRecord {
public:
    // Without a module argument the record belongs to the test program, which has neither a type
    // library inside it nor one beside it. Tests use that as the case where no library can be
    // found.
    explicit TableRecord(void* table, UINT size = kModuleRecordSize,
                         HMODULE module = GetModuleHandleA(nullptr)) {
        record_.size = size;
        ModuleRecord::Attach(&record_, static_cast<ObjectEntry*>(table), module);
    }
    // Detaching releases the class objects cached in the table. The table and the fake objects and
    // scripts it points to must therefore be declared before the TableRecord, so that they are
    // destroyed after it.
    ~TableRecord() { ModuleRecord::Detach(&record_); }
    // Attach was given the address of record_, so a copy would be a record that was not attached,
    // yet would be detached a second time.
    TableRecord(const TableRecord&) = delete;
    TableRecord& operator=(const TableRecord&) = delete;
    ModuleRecord* get() { return &record_; }

private:
    ModuleRecord record_{};
};

// ---- Class objects ----

// A class object that counts its references and can run a check while it answers QueryInterface.
class FakeClassObject : public IClassFactory {
public:
    // Atomic because the racing test takes and releases references from sixteen threads at once.
    std::atomic<LONG> references{0};
    std::function<void()> duringQuery;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The check runs before the reference is taken and while the caller is still inside
        // QueryInterface, so it sees the lock state the machinery holds during the call.
        if (duringQuery) {
            duringQuery();
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Counts without deleting: these objects are locals of the tests, which read the count after
    // the last caller has released its reference.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// The factory argument of a table entry: what its factory hands out and answers.
struct FactoryScript {
    FakeClassObject* object = nullptr; // null: the factory answers its result with no object
    HRESULT result = S_OK;
    // Milliseconds for which the factory holds its caller after the during callback has run.
    DWORD delay = 0;
    std::function<void()> during;
    // Atomic so that the count stays right even if the machinery let two threads into the factory
    // together, which is the failure the racing test looks for.
    std::atomic<int> calls{0};
    IID iid = {};
};

// The argument is the word that follows the factory in the table entry, passed through unchanged.
// Each entry can so point to a script of its own and share this one function.
HRESULT WINAPI CreateFromScript(void* argument, REFIID iid, void** out) {
    auto* script = static_cast<FactoryScript*>(argument);
    ++script->calls;
    script->iid = iid;
    *out = nullptr;
    if (script->during) {
        script->during();
    }
    Sleep(script->delay);
    // A script without an object and with S_OK claims success yet delivers null. The class-object
    // test expects the machinery to turn that into CLASS_E_CLASSNOTAVAILABLE.
    if (FAILED(script->result) || script->object == nullptr) {
        return script->result;
    }
    // Not through QueryInterface, so that every QueryInterface call seen comes from the machinery.
    script->object->AddRef();
    *out = static_cast<IUnknown*>(script->object);
    return script->result;
}

// Whether another thread can take the lock right now.
bool FreeForOtherThreads(CRITICAL_SECTION* lock) {
    bool taken = false;
    // A critical section lets its owner enter again, so trying it on the calling thread would
    // succeed even while the lock is held. TryEnterCriticalSection does not wait, so the join ends
    // promptly in both cases, and only then is taken read.
    std::thread([&] {
        if (TryEnterCriticalSection(lock)) {
            taken = true;
            LeaveCriticalSection(lock);
        }
    }).join();
    return taken;
}

// The table has three entries for class A. The first has no factory and must be passed over, the
// second must answer, and the third must stay untouched. The empty entry at the end stops the
// search for classes that are not found.
TEST(TableClassObjects, AnswersFromTheFirstEntryWithAFactoryForTheClass) {
    FakeClassObject objectA, objectA2;
    FactoryScript makeA, makeA2, failB, emptyC;
    makeA.object = &objectA;
    makeA2.object = &objectA2;
    failB.result = E_OUTOFMEMORY;
    ObjectEntry table[] = {
        {&kClassA, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {&kClassA, nullptr, CreateFromScript, &makeA, nullptr, nullptr, nullptr, nullptr, nullptr},
        {&kClassA, nullptr, CreateFromScript, &makeA2, nullptr, nullptr, nullptr, nullptr, nullptr},
        {&kClassB, nullptr, CreateFromScript, &failB, nullptr, nullptr, nullptr, nullptr, nullptr},
        {&kClassC, nullptr, CreateFromScript, &emptyC, nullptr, nullptr, nullptr, nullptr, nullptr},
        {},
    };
    TableRecord record(table);
    const struct {
        const char* label;
        const CLSID* classId;
        const IID* iid;
        HRESULT result;
        IUnknown* object;
    } rows[] = {
        {"class A", &kClassA, &IID_IUnknown, S_OK, &objectA},
        {"class A again", &kClassA, &IID_IClassFactory, S_OK, &objectA},
        {"interface the object lacks", &kClassA, &IID_IDispatch, E_NOINTERFACE, nullptr},
        {"no interface id", &kClassA, nullptr, E_INVALIDARG, nullptr},
        {"factory fails", &kClassB, &IID_IUnknown, E_OUTOFMEMORY, nullptr},
        {"factory fails again", &kClassB, &IID_IClassFactory, E_OUTOFMEMORY, nullptr},
        {"factory gives nothing", &kClassC, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE, nullptr},
        {"class not in table", &kClassMissing, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE, nullptr},
        {"no class id", nullptr, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Starts as a non-null value, so the null expected in the failing rows proves that the
        // call cleared the pointer itself.
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(GetTableClassObject(record.get(), row.classId, row.iid, &out), row.result);
        EXPECT_EQ(out, static_cast<void*>(row.object));
        if (out != nullptr) {
            // Gives back the caller's reference, so that the count checked at the end is the
            // cache's alone.
            static_cast<IUnknown*>(out)->Release();
        }
    }
    EXPECT_EQ(GetTableClassObject(record.get(), &kClassA, &IID_IUnknown, nullptr), E_POINTER);

    // A's object was made once, asked for IUnknown, with its entry's argument, and is cached;
    // a failed creation is not, so B's factory ran for each request.
    EXPECT_EQ(makeA.calls, 1);
    EXPECT_TRUE(IsEqualIID(makeA.iid, IID_IUnknown));
    EXPECT_EQ(makeA2.calls, 0);
    EXPECT_EQ(failB.calls, 2);
    // Index 1 is the first entry that has a factory. The object is kept in that entry itself, and
    // the entry of the failed class B stays null, which is why its factory gets another chance.
    EXPECT_EQ(table[1].classObject, static_cast<IUnknown*>(&objectA));
    EXPECT_EQ(table[3].classObject, nullptr);
    EXPECT_EQ(objectA.references, 1); // the cache's own reference, released at detach
}

// If the lookup and the creation were not under one lock, several threads would find the cache
// empty and each run the factory. The 50 ms delay makes that overlap likely enough to be seen in
// make.calls.
TEST(TableClassObjects, RacingThreadsCreateTheObjectOnce) {
    FakeClassObject object;
    FactoryScript make;
    make.object = &object;
    make.delay = 50; // keeps the creation open while the other threads arrive
    ObjectEntry table[] = {
        {&kClassA, nullptr, CreateFromScript, &make, nullptr, nullptr, nullptr, nullptr, nullptr},
        {},
    };
    TableRecord record(table);
    constexpr int kThreads = 16;
    HRESULT results[kThreads];
    void* objects[kThreads] = {};
    // A manual-reset event stays set, so one SetEvent lets go all sixteen threads, including those
    // that reach their wait after it.
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. Each thread writes just its own slots of results and objects, so these need no
        // lock.
        threads.emplace_back([&, i] {
            WaitForSingleObject(start, INFINITE);
            results[i] = GetTableClassObject(record.get(), &kClassA, &IID_IUnknown, &objects[i]);
        });
    }
    SetEvent(start);
    for (std::thread& thread : threads) {
        thread.join();
    }
    CloseHandle(start);
    EXPECT_EQ(make.calls, 1);
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], S_OK);
        EXPECT_EQ(objects[i], static_cast<void*>(&object));
        if (objects[i] != nullptr) {
            static_cast<IUnknown*>(objects[i])->Release();
        }
    }
    // Sixteen callers took a reference and gave it back, which leaves the one held by the cache.
    EXPECT_EQ(object.references, 1);
}

TEST(TableClassObjects, FactoryRunsUnderTheLockAndQueryInterfaceOutsideIt) {
    FakeClassObject object;
    FactoryScript make;
    make.object = &object;
    ObjectEntry table[] = {
        {&kClassA, nullptr, CreateFromScript, &make, nullptr, nullptr, nullptr, nullptr, nullptr},
        {},
    };
    TableRecord record(table);
    CRITICAL_SECTION* lock = &record.get()->classObjectLock;
    // Stays -1 if the factory never runs. The callback stores 0 when another thread cannot take
    // the lock and 1 when it can, so the 0 expected below also proves that the factory was called.
    int factoryWithLockFree = -1;
    int queriesWithLockFree = 0;
    int queries = 0;
    make.during = [&] { factoryWithLockFree = FreeForOtherThreads(lock); };
    void* out = nullptr;
    object.duringQuery = [&] {
        ++queries;
        // Adds 1 for a query made while the lock was free. The total equals queries only if the
        // lock was free in each of them.
        queriesWithLockFree += FreeForOtherThreads(lock);
    };
    ASSERT_EQ(GetTableClassObject(record.get(), &kClassA, &IID_IClassFactory, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    ASSERT_EQ(GetTableClassObject(record.get(), &kClassA, &IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(factoryWithLockFree, 0);
    // One query for the request that creates the object and one for the request served from the
    // cache. The factory itself makes none, since CreateFromScript hands the object over without
    // QueryInterface.
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(queriesWithLockFree, queries);
    // The callback refers to locals that are destroyed before the record and the object, so it is
    // removed while they still exist.
    object.duringQuery = nullptr;
}

TEST(CanUnloadModule, AnswersFromTheLockCount) {
    ObjectEntry table[] = {{}};
    TableRecord record(table);
    EXPECT_EQ(CanUnloadModule(record.get()), S_OK);
    record.get()->lockCount = 2;
    EXPECT_EQ(CanUnloadModule(record.get()), S_FALSE);
    // A negative count must also keep the module loaded: the answer depends on the count being
    // zero, not on it being positive.
    record.get()->lockCount = -1;
    EXPECT_EQ(CanUnloadModule(record.get()), S_FALSE);
    record.get()->lockCount = 0;
    EXPECT_EQ(CanUnloadModule(nullptr), E_INVALIDARG);
}

// ---- Registration and categories ----

// Registration against a sandboxed registry, in a COM apartment whose component categories
// manager is the recording one.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // S_OK rather than S_FALSE is required: it shows that COM was not yet initialised on this
        // thread, so TearDown's CoUninitialize really closes the apartment.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_StdComponentCategoriesMgr, categories_.factory(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
        // The log and the scripted results are globals shared by the tests, so each test starts by
        // putting them back to empty and to success.
        g_log.clear();
        for (HRESULT& result : g_registerResult) {
            result = S_OK;
        }
    }
    void TearDown() override {
        // Revoked while the apartment still exists and before the fixture's members are destroyed,
        // since COM holds a pointer to the factory inside categories_.
        CoRevokeClassObject(cookie_);
        CoUninitialize();
        EXPECT_EQ(categories_.references, 0) << "a reference to the manager was not released";
    }

    RegistrySandbox sandbox_;
    RecordingCategories categories_;
    DWORD cookie_ = 0;
};

// Entry 1 is excluded, entry 2 has no category map function, entry 3's returns a map whose
// first pair has a kind other than 1, entry 4 one that returns no map.
ObjectEntry g_registrationTable[] = {
    {&kClassA, RegisterClassN<0>, nullptr, nullptr, nullptr, nullptr, Included, MapA, nullptr},
    {&kClassB, RegisterClassN<1>, nullptr, nullptr, nullptr, nullptr, Excluded, MapB, nullptr},
    {&kClassC, RegisterClassN<2>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {&kClassD, RegisterClassN<3>, nullptr, nullptr, nullptr, nullptr, nullptr, MapD, nullptr},
    {&kClassMissing, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, NoMap, nullptr},
    {},
};

// In the full log, class A answers "i", registers and gets P and Q. Class B is excluded with "x".
// Class C has no map, and class D applies R before P. The last entry leaves no trace. The type
// library comes after the classes, so a failure on the way leaves it unregistered.
TEST_F(Registration, RegistersClassesInOrderAndStopsAtTheFirstFailure) {
    LoadedModule embedded(BinFile("comtest_embedded.dll"));
    // Registration answers this after the classes have gone through: the first row has the same
    // full log as the second, and just the result and the missing library key differ.
    const HRESULT kNoTypeLibrary = TYPE_E_CANTLOADLIBRARY;
    const struct {
        const char* label;
        UINT size;
        // The answers of R0 to R3, with {} meaning S_OK four times. A failure is a negative
        // HRESULT, so S_FALSE, 2 and even 0x7FFFFFFF, the largest positive value, must let the run
        // go on.
        HRESULT results[4];
        // An index into the four category calls of a full run: 0 is I:AP, 1 is Q:AQ, 2 is Q:DR and
        // 3 is I:DP. The value 1 thus stops within class A, before class B is even asked about
        // exclusion.
        int categoryFailFrom;
        HMODULE typeLibraryModule; // null: the test program, with no type library
        HRESULT result;
        const char* log;
        bool typeLibraryRegistered;
    } rows[] = {
        {"all register, no type library",
         kModuleRecordSize,
         {},
         -1,
         nullptr,
         kNoTypeLibrary,
         "i R0+ I:AP Q:AQ x R2+ R3+ Q:DR I:DP",
         false},
        {"all register, type library",
         kModuleRecordSize,
         {},
         -1,
         embedded.module(),
         S_OK,
         "i R0+ I:AP Q:AQ x R2+ R3+ Q:DR I:DP",
         true},
        {"success codes are not failures",
         kModuleRecordSize,
         {S_FALSE, S_FALSE, 2, 0x7FFFFFFF},
         -1,
         embedded.module(),
         S_OK,
         "i R0+ I:AP Q:AQ x R2+ R3+ Q:DR I:DP",
         true},
        {"third class fails",
         kModuleRecordSize,
         {S_OK, S_OK, E_ACCESSDENIED, S_OK},
         -1,
         embedded.module(),
         E_ACCESSDENIED,
         "i R0+ I:AP Q:AQ x R2+",
         false},
        {"first class fails",
         kModuleRecordSize,
         {E_FAIL, S_OK, S_OK, S_OK},
         -1,
         embedded.module(),
         E_FAIL,
         "i R0+",
         false},
        {"second category fails",
         kModuleRecordSize,
         {},
         1,
         embedded.module(),
         REGDB_E_WRITEREGDB,
         "i R0+ I:AP Q:AQ",
         false},
        {"last category fails",
         kModuleRecordSize,
         {},
         3,
         embedded.module(),
         REGDB_E_WRITEREGDB,
         "i R0+ I:AP Q:AQ x R2+ R3+ Q:DR I:DP",
         false},
        // Only a record of size 132 applies category maps.
        {"size 120 skips categories",
         120,
         {},
         -1,
         embedded.module(),
         S_OK,
         "i R0+ x R2+ R3+",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A row before this one may have registered the library. Without the removal its key would
        // pass for the work of the current row.
        DeleteTree(HKEY_CLASSES_ROOT, TypeLibKey(kEmbedded).c_str());
        for (int i = 0; i < 4; ++i) {
            g_registerResult[i] = row.results[i];
        }
        categories_.calls = 0;
        categories_.failFrom = row.categoryFailFrom;
        categories_.failResult = REGDB_E_WRITEREGDB;
        g_log.clear();
        TableRecord record(g_registrationTable, row.size,
                           row.typeLibraryModule != nullptr ? row.typeLibraryModule
                                                            : GetModuleHandleA(nullptr));
        EXPECT_EQ(RegisterTableClasses(record.get()), row.result);
        EXPECT_EQ(g_log, row.log);
        EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, Win32PathKey(kEmbedded).c_str()),
                  row.typeLibraryRegistered);
        EXPECT_EQ(categories_.references, 0);
    }
}

// Unregistration must get as far as it can: failing class functions and category calls neither
// stop the walk nor show in the result. It goes through the table in the same order as
// registration and skips the excluded class again.
TEST_F(Registration, UnregistersEveryClassWhateverFails) {
    LoadedModule embedded(BinFile("comtest_embedded.dll"));
    TableRecord record(g_registrationTable, kModuleRecordSize, embedded.module());
    ASSERT_EQ(RegisterTableClasses(record.get()), S_OK);
    ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, Win32PathKey(kEmbedded).c_str()));
    for (HRESULT& result : g_registerResult) {
        result = E_FAIL;
    }
    // The calls counter already stands above 0 after the registration, so from here on each
    // category call fails.
    categories_.failFrom = 0;
    g_log.clear();
    EXPECT_EQ(UnregisterTableClasses(record.get()), S_OK);
    EXPECT_EQ(g_log, "i R0- UI:AP UQ:AQ x R2- R3- UQ:DR UI:DP");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, TypeLibKey(kEmbedded).c_str()));

    // Again, with nothing left to remove and no type library to find.
    TableRecord bare(g_registrationTable);
    g_log.clear();
    // The table-wide function swallows the failure to open a type library, although
    // UnregisterOwnTypeLibrary on its own answers TYPE_E_CANTLOADLIBRARY for such a record.
    EXPECT_EQ(UnregisterTableClasses(bare.get()), S_OK);
    EXPECT_EQ(g_log, "i R0- UI:AP UQ:AQ x R2- R3- UQ:DR UI:DP");
}

// A record of size 100 has seven-word entries with no category map word: reading one would take
// the next entry's class id for a function.
TEST_F(Registration, SizeOneHundredWalksSevenWordEntriesWithoutCategories) {
    FakeClassObject object;
    FactoryScript make;
    make.object = &object;
    // Two entries of seven words and a null class id that ends the walk, 15 words in all. Class B
    // starts at word 7, so a walk in steps of the full nine-word ObjectEntry would miss it and the
    // "x" in the log.
    void* words[7 * 2 + 1] = {const_cast<GUID*>(&kClassA),
                              reinterpret_cast<void*>(RegisterClassN<0>),
                              reinterpret_cast<void*>(CreateFromScript),
                              &make,
                              nullptr,
                              nullptr,
                              reinterpret_cast<void*>(Included),
                              const_cast<GUID*>(&kClassB),
                              reinterpret_cast<void*>(RegisterClassN<1>),
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              reinterpret_cast<void*>(Excluded),
                              nullptr};
    // Attach and Detach call each entry's class callback, a word seven-word entries lack: the
    // table is in the record only between them.
    ObjectEntry empty[] = {{}};
    TableRecord record(empty, kModuleRecordSizeShortEntries);
    // From here on the record's size is what tells the machinery to step through the words seven
    // at a time. The pointer type no longer describes the memory behind it.
    record.get()->objectTable = reinterpret_cast<ObjectEntry*>(words);
    EXPECT_EQ(RegisterTableClasses(record.get()), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(g_log, "i R0+ x");
    g_log.clear();
    EXPECT_EQ(UnregisterTableClasses(record.get()), S_OK);
    EXPECT_EQ(g_log, "i R0- x");
    void* out = nullptr;
    EXPECT_EQ(GetTableClassObject(record.get(), &kClassA, &IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(&object));
    static_cast<IUnknown*>(out)->Release();
    // Class B is found in the second entry, but its factory word is null, so the answer is the
    // same as for an unknown class.
    EXPECT_EQ(GetTableClassObject(record.get(), &kClassB, &IID_IUnknown, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(categories_.creations, 0);
    // Word 4 of the first entry is the cache slot, at the same place as in the longer entries.
    EXPECT_EQ(words[4], static_cast<void*>(static_cast<IUnknown*>(&object)));
    // Must happen before the record is destroyed, because Detach would otherwise walk the short
    // entries as full ones.
    record.get()->objectTable = empty;
    object.Release(); // the cached reference, which Detach no longer sees
}

// Kinds 2 and 0xFFFFFFFF both end up as required categories, and the pair behind the end pair
// stays out of the log. Removal goes through the map in the same order as registration, not in
// reverse.
TEST_F(Registration, CategoryMapCallsOneCategoryAtATimeByKind) {
    EXPECT_EQ(ApplyCategoryMap(kClassA, kMapKinds, TRUE), S_OK);
    EXPECT_EQ(g_log, "I:AP Q:AQ Q:AR");
    g_log.clear();
    EXPECT_EQ(ApplyCategoryMap(kClassA, kMapKinds, FALSE), S_OK);
    EXPECT_EQ(g_log, "UI:AP UQ:AQ UQ:AR");
    // One manager for each ApplyCategoryMap call, shared by the three pairs of the map, not one
    // for each pair.
    EXPECT_EQ(categories_.creations, 2);
    EXPECT_EQ(categories_.references, 0);
}

// Registering stops at the second pair, so R is not tried, and the manager's failure code comes
// back unchanged. Unregistering tries the three pairs although each of them fails, and answers
// S_OK. The manager is released on both ways out.
TEST_F(Registration, CategoryMapStopsAtARegistrationFailureOnly) {
    categories_.failFrom = 1;
    categories_.failResult = E_ACCESSDENIED;
    EXPECT_EQ(ApplyCategoryMap(kClassA, kMapKinds, TRUE), E_ACCESSDENIED);
    EXPECT_EQ(g_log, "I:AP Q:AQ");
    EXPECT_EQ(categories_.references, 0);
    g_log.clear();
    categories_.calls = 0;
    categories_.failFrom = 0;
    EXPECT_EQ(ApplyCategoryMap(kClassA, kMapKinds, FALSE), S_OK);
    EXPECT_EQ(g_log, "UI:AP UQ:AQ UQ:AR");
    EXPECT_EQ(categories_.references, 0);
}

// The null map is recognised before a manager is asked for, so classes without categories cost no
// COM activation.
TEST_F(Registration, NoMapCreatesNoManager) {
    EXPECT_EQ(ApplyCategoryMap(kClassA, nullptr, TRUE), S_OK);
    EXPECT_EQ(ApplyCategoryMap(kClassA, nullptr, FALSE), S_OK);
    EXPECT_EQ(categories_.creations, 0);
}

// Without a manager the classes register without their categories, and nothing fails for it.
TEST_F(Registration, ManagerThatCannotBeCreatedLeavesCategoriesOut) {
    LoadedModule embedded(BinFile("comtest_embedded.dll"));
    const std::string everyClass = "i R0+ x R2+ R3+";
    // The manager's creation fails.
    categories_.createResult = E_OUTOFMEMORY;
    EXPECT_EQ(ApplyCategoryMap(kClassA, kMapA, TRUE), S_OK);
    EXPECT_EQ(g_log, "");
    {
        TableRecord record(g_registrationTable, kModuleRecordSize, embedded.module());
        EXPECT_EQ(RegisterTableClasses(record.get()), S_OK);
        EXPECT_EQ(g_log, everyClass);
        // The run went on past the missing manager to its last step, the type library.
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, Win32PathKey(kEmbedded).c_str()));
        EXPECT_EQ(UnregisterTableClasses(record.get()), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, TypeLibKey(kEmbedded).c_str()));
    }
    // In one pass over the table just classes A and D get as far as a manager: B is excluded, C
    // has no map function, and the last entry's function returns null. Registering and
    // unregistering make 2 + 2, and the direct call adds 1.
    EXPECT_EQ(categories_.creations, 5); // once directly, twice for each way of the table
    // A thread where COM is not initialised gets no manager at all (CO_E_NOTINITIALIZED).
    categories_.createResult = S_OK;
    // Preset to a failure that is not expected, so the S_OK checks below prove that the thread
    // really stored its results.
    HRESULT applied = E_UNEXPECTED;
    HRESULT registered = E_UNEXPECTED;
    HRESULT unregistered = E_UNEXPECTED;
    g_log.clear();
    // The fixture's apartment belongs to the test's own thread, and a new thread starts without
    // one. The join makes the results and the log readable here.
    std::thread([&] {
        TableRecord record(g_registrationTable, kModuleRecordSize, embedded.module());
        applied = ApplyCategoryMap(kClassA, kMapA, TRUE);
        registered = RegisterTableClasses(record.get());
        unregistered = UnregisterTableClasses(record.get());
    }).join();
    EXPECT_EQ(applied, S_OK);
    EXPECT_EQ(registered, S_OK);
    EXPECT_EQ(unregistered, S_OK);
    EXPECT_EQ(g_log, everyClass + " i R0- x R2- R3-");
    // Still 5 although createResult is S_OK again: on the other thread CoCreateInstance failed
    // before it reached the recording factory.
    EXPECT_EQ(categories_.creations, 5);
}

// Wine's own manager writes past RegOverridePredefKey, straight into the prefix's
// HKCR\CLSID: this test runs unsandboxed with a class id of its own and removes the key.
TEST(WineCategoriesManager, RegistersAndRemovesTheCategoriesOfAClass) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ICatRegister* probe = nullptr;
    // Finds out whether a manager exists before anything is checked. ApplyCategoryMap answers S_OK
    // without one, so the key checks below would fail for a reason that has nothing to do with the
    // code under test.
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICatRegister, reinterpret_cast<void**>(&probe)))) {
        // The skip returns from the test at once, so COM has to be closed here.
        CoUninitialize();
        GTEST_SKIP() << "this Wine has no component categories manager";
    }
    probe->Release();
    CLSID classId;
    // A fresh id cannot meet an existing class in the real registry, so removing its whole key at
    // the end takes away nothing else.
    ASSERT_EQ(CoCreateGuid(&classId), S_OK);
    // The text form with braces has 38 characters and a terminator, 39 in all, so 40 is enough
    // here and for the narrow copy.
    wchar_t wide[40];
    StringFromGUID2(classId, wide, 40);
    char text[40];
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof(text), nullptr, nullptr);
    const std::string classKey = std::string("CLSID\\") + text;
    struct Cleanup {
        std::string key;
        // Runs when the test is left by any return, after CoUninitialize as well, which does no
        // harm because it uses the registry and not COM. If the key does not exist, the failure is
        // ignored.
        ~Cleanup() { RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str()); }
    } cleanup{classKey};
    // kCategoryP in registry form: 0xCA7E9 is padded to eight digits and the final 50 is 'P'. It
    // is expected under the implemented categories because kMapA gives it kind 1. Q, ending in 51,
    // has kind 2 and belongs under the required ones.
    const std::string implemented =
        classKey + "\\Implemented Categories\\{000CA7E9-0000-0000-C04D-000000000050}";
    const std::string required =
        classKey + "\\Required Categories\\{000CA7E9-0000-0000-C04D-000000000051}";

    EXPECT_EQ(ApplyCategoryMap(classId, kMapA, TRUE), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, implemented.c_str()));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, required.c_str()));
    EXPECT_EQ(ApplyCategoryMap(classId, kMapA, FALSE), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, implemented.c_str()));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, required.c_str()));
    CoUninitialize();
}

// ---- The module's own type library ----

class OwnTypeLibrary : public ::testing::Test {
protected:
    RegistrySandbox sandbox_;
    // The modules that the tests load from this folder are locals of the test bodies, so they are
    // destroyed before the folder is.
    TempDir folder_;
};

// The library inside the module and the file beside it have different GUIDs, so the GUID of the
// opened library tells which was chosen. For both.dll the path must name the module itself, and
// for plain.dll it must name the .tlb file.
TEST_F(OwnTypeLibrary, PrefersTheLibraryInTheModuleToTheFileBesideIt) {
    ASSERT_TRUE(CopyBinFile("comtest_embedded.dll", folder_.path() + "both.dll"));
    ASSERT_TRUE(CopyBinFile(kComTest.file, folder_.path() + "both.tlb"));
    ASSERT_TRUE(CopyBinFile("cordreg.dll", folder_.path() + "plain.dll"));
    ASSERT_TRUE(CopyBinFile(kComTest.file, folder_.path() + "plain.tlb"));
    LoadedModule both(folder_.path() + "both.dll");
    LoadedModule plain(folder_.path() + "plain.dll");
    const struct {
        const char* label;
        HMODULE module;
        HRESULT result;
        std::string path;
        const GUID* library;
    } rows[] = {
        {"module's own", both.module(), S_OK, folder_.path() + "both.dll", &kEmbedded.guid},
        {"file beside", plain.module(), S_OK, folder_.path() + "plain.tlb", &kComTest.guid},
        {"neither", GetModuleHandleA(nullptr), TYPE_E_CANTLOADLIBRARY, "", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ObjectEntry table[] = {{}};
        TableRecord record(table, kModuleRecordSize, row.module);
        // Both outputs start as non-null values, so the nulls checked for the failing row must
        // have been written by the call.
        BSTR path = reinterpret_cast<BSTR>(0x1234);
        ITypeLib* library = reinterpret_cast<ITypeLib*>(0x1234);
        EXPECT_EQ(OpenOwnTypeLibrary(record.get(), &path, &library), row.result);
        if (row.library == nullptr) {
            EXPECT_EQ(path, nullptr);
            EXPECT_EQ(library, nullptr);
            continue;
        }
        // Stops the test here if an output is null, because the conversion and GetLibAttr below
        // would use it.
        ASSERT_NE(path, nullptr);
        ASSERT_NE(library, nullptr);
        char narrow[MAX_PATH];
        WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, MAX_PATH, nullptr, nullptr);
        EXPECT_STRCASEEQ(narrow, row.path.c_str());
        // A BSTR carries its own length, apart from the terminator that the comparison above
        // depends on. Both must agree, or code that trusts the stored length would see extra
        // characters.
        EXPECT_EQ(SysStringLen(path), row.path.size());
        TLIBATTR* attributes = nullptr;
        ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
        EXPECT_TRUE(IsEqualGUID(attributes->guid, *row.library));
        // The attributes belong to the library that returned them, so they are given back before
        // the library is released. The path is the caller's as well and is freed separately.
        library->ReleaseTLibAttr(attributes);
        library->Release();
        SysFreeString(path);
    }
    ObjectEntry table[] = {{}};
    TableRecord record(table, kModuleRecordSize, both.module());
    BSTR path = nullptr;
    ITypeLib* library = nullptr;
    // Each output is required even if the other is given, and a null record is refused with a
    // different code than a null output. The module does have a library, so these answers do not
    // come from a failed search.
    EXPECT_EQ(OpenOwnTypeLibrary(record.get(), nullptr, &library), E_POINTER);
    EXPECT_EQ(OpenOwnTypeLibrary(record.get(), &path, nullptr), E_POINTER);
    EXPECT_EQ(OpenOwnTypeLibrary(nullptr, &path, &library), E_INVALIDARG);
}

// The registered path is the module's own file, since the library sits inside it. The help
// directory is that path up to and including its last backslash, which is why it is compared with
// the folder path as it stands. Letter case is left out of the comparison.
TEST_F(OwnTypeLibrary, RegistersTheModulesOwnLibraryWithItsFolderAsHelpDirectory) {
    ASSERT_TRUE(CopyBinFile("comtest_embedded.dll", folder_.path() + "own.dll"));
    LoadedModule own(folder_.path() + "own.dll");
    ObjectEntry table[] = {{}};
    TableRecord record(table, kModuleRecordSize, own.module());
    ASSERT_EQ(RegisterOwnTypeLibrary(record.get()), S_OK);
    EXPECT_STRCASEEQ(
        ReadString(HKEY_CLASSES_ROOT, Win32PathKey(kEmbedded).c_str(), nullptr).c_str(),
        (folder_.path() + "own.dll").c_str());
    EXPECT_STRCASEEQ(ReadString(HKEY_CLASSES_ROOT, HelpDirKey(kEmbedded).c_str(), nullptr).c_str(),
                     folder_.path().c_str());
    EXPECT_EQ(UnregisterOwnTypeLibrary(record.get()), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, TypeLibKey(kEmbedded).c_str()));
    // Removing it again is no failure; with no library to open, opening's failure is the answer.
    EXPECT_EQ(UnregisterOwnTypeLibrary(record.get()), S_OK);
    // The record of the test program has no library to open, and without one the GUID and version
    // to remove are unknown, so unregistering cannot get as far as the registry.
    TableRecord bare(table);
    EXPECT_EQ(UnregisterOwnTypeLibrary(bare.get()), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(RegisterOwnTypeLibrary(bare.get()), TYPE_E_CANTLOADLIBRARY);
}

} // namespace
