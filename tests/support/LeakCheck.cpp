// The leak check of every test executable that links the plugin's code:
// GL owners destroyed while still holding an object.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "ffgl/GLResources.h"

namespace kivfx::test {
namespace {

int g_deliberateLeaks = 0;

// Checked once after every test of the executable has run, so a leak made by
// any in-process test (or by the code it drives) fails the run. Owners inside
// a plugin module loaded from file count in that module, not here.
class LeakCheck : public ::testing::Environment {
public:
    void TearDown() override {
        EXPECT_EQ(ffgl::LeakedGLObjects(), g_deliberateLeaks)
            << "GL owners destroyed while still holding an object";
    }
};

[[maybe_unused]] ::testing::Environment* const g_leakCheck =
    ::testing::AddGlobalTestEnvironment(new LeakCheck);

}  // namespace

void ExpectDeliberateLeaks(int owners) {
    g_deliberateLeaks += owners;
}

}  // namespace kivfx::test
