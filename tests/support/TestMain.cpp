// GoogleTest entry point for tests that need a Qt event loop on the main (interface) thread.
#include "TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <iostream>
#include <string_view>

namespace {

// Chooses the xcodeproj implementation the project-editing scripts load, before any test runs:
// our layer, or in the second run of the script tests the real gem (or no run at all when the
// gem is not at hand).
class XcodeprojImplementation : public ::testing::Environment {
public:
    void SetUp() override
    {
        QString note;
        bool run = false;
        try {
            run = corvane::test::useXcodeprojImplementation(&note);
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
        if (!run) {
            // ctest counts a test as skipped by this mark in its output.
            std::cout << "[  SKIPPED ] " << note.toStdString() << std::endl;
            GTEST_SKIP() << note.toStdString();
        }
        if (!note.isEmpty())
            std::cout << "Running on the " << note.toStdString() << std::endl;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--corvane-real-gem")
            qputenv("CORVANE_TEST_ON_GEM", "1");
    }
    ::testing::AddGlobalTestEnvironment(new XcodeprojImplementation);
    return RUN_ALL_TESTS();
}
