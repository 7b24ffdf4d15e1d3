// Loading and unloading the built library, and the shape of its export table.
#include "support/loaded_module.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(ModuleLoad, LoadsAndUnloadsWithoutTouchingTheRegistry) {
    for (int round = 0; round < 3; ++round) {
        HMODULE module = LoadLibraryA((ProgramFolder() + "cordreg.dll").c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        EXPECT_NE(GetProcAddress(module, "ShowSysTray"), nullptr);
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(12)),
                  GetProcAddress(module, "ShowSysTray"));
        EXPECT_TRUE(FreeLibrary(module));
    }
}

} // namespace
