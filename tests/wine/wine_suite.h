// A test suite whose tests share one Wine prefix: booted when the suite
// starts, stopped when it ends. Each test is skipped when the prefix could
// not be made (no Wine on the machine).
#pragma once

#include <gtest/gtest.h>

#include "wine_prefix.h"

namespace testing_wine {

class WineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wine_ = new WinePrefix(); }
    static void TearDownTestSuite() {
        delete wine_;
        wine_ = nullptr;
    }
    void SetUp() override {
        if (!wine_->problem().empty()) {
            GTEST_SKIP() << wine_->problem();
        }
    }

    inline static WinePrefix* wine_ = nullptr;
};

}  // namespace testing_wine
