// Test entry: a Qt application (offscreen for window tests) around GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef ORVANTA_TEST_GUI
#include <QApplication>

#include "nostrel/ui/shell/media_backend.h"
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

#include <QThreadPool>

#include "tolvern/journal.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleMock(&argc, argv);
#ifdef ORVANTA_TEST_GUI
    // Window tests play sound on the same back end as the widget.
    nostrel::ui::выбрать_медиа_основу();
#endif
    TestApp app(argc, argv);
    // Tests read the journal through sinks; keep the test output quiet.
    tolvern::journal::set_stderr(qEnvironmentVariableIsSet("ORVANTA_TEST_JOURNAL"));
    const int result = RUN_ALL_TESTS();
    // Background requests a test left running hold sessions and keys; let
    // them end before the leak check looks at what is still allocated.
    QThreadPool::globalInstance()->waitForDone(60000);
    return result;
}
