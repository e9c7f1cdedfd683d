// The main of every test program: GoogleTest's own, with GoogleTest's watcher thread started
// before the first case (support/watcher.h says why).
#include <gtest/gtest.h>

#include "support/watcher.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::startGoogleTestWatcher();
    return RUN_ALL_TESTS();
}
