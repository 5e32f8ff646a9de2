// Start-up: crash hook, launch hand-over, endpoint names, a broken settings file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUuid>
#include <stdexcept>
#include <thread>

#include "nostrel/system/app.h"
#include "nostrel/system/local_endpoint.h"
#include "nostrel/system/settings.h"
#include "nostrel/system/single_instance.h"
#include "nostrel/ui/shell/application.h"
#include "nostrel/ui/shell/startup.h"
#include "tests/support/spin.h"
#include "tests/support/support.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;
using namespace nostrel;
using testing_support::JournalCapture;
using testing_support::ScopedEnv;
using testing_support::TempDir;

using testing_support::spin_until;

namespace {

// Qt's application object keeps referring to argc and argv for as long as it lives, so they have
// static storage and not a test's stack. The array ends with a null pointer, as argv must.
int g_argc = 1;
char g_name[] = "startup_test";
char* g_argv[] = {g_name, nullptr};

// A fresh UUID for each call keeps a test's lock and endpoint names apart from those of other
// tests and of a widget already running on the same computer.
std::string unique_name() {
    return "orvanta-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

}  // namespace

TEST(CrashHook, ExceptionInEventHandlerIsJournalledAndTheLoopGoesOn) {
    JournalCapture capture;
    ui::Application app(g_argc, g_argv);
    bool later_ran = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("сбой в обработчике"); });
    // Fires after the throwing handler. It can run and end the loop with 0 only if the exception
    // did not take the loop down with it.
    QTimer::singleShot(20, [&] {
        later_ran = true;
        app.quit();
    });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(later_ran);
    EXPECT_TRUE(capture.contains(" ERROR nostrel: Виджет упал\n")) << capture.text();
    EXPECT_TRUE(capture.contains("std::runtime_error: сбой в обработчике")) << capture.text();
    EXPECT_TRUE(capture.contains("Стек вызовов:")) << capture.text();
}

TEST(CrashHookDeathTest, ExceptionLeavingAThreadIsJournalled) {
    // The threadsafe style runs the test binary again for the child instead of going on from a
    // plain fork, which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exception that leaves a thread's function ends in std::terminate, so the child dies.
    // EXPECT_DEATH matches the child's stderr, which is why the journal is switched back to stderr
    // here after main() turned it off. The (.|\n)* part lets the match run over the lines between
    // the heading and the exception's text.
    EXPECT_DEATH(
        {
            tolvern::journal::set_stderr(true);
            install_crash_hook();
            std::thread([] { throw std::logic_error("фоновая задача"); }).join();
        },
        "ERROR nostrel: Виджет упал(.|\n)*std::logic_error: фоновая задача");
}

TEST(LocalEndpoint, RelativeNamesLiveInThePrivateRuntimeFolder) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0700);
    {
        ScopedEnv xdg("XDG_RUNTIME_DIR", dir.path().string());
        // A relative name is joined to the runtime folder, while an absolute path on the next line
        // comes back unchanged.
        EXPECT_EQ(local_endpoint("имя").toStdString(), (dir.path() / "имя").string());
        EXPECT_EQ(local_endpoint("/abs/path").toStdString(), "/abs/path");
    }
    ::chmod(dir.path().c_str(), 0755);  // open to others: not used
    ScopedEnv xdg("XDG_RUNTIME_DIR", dir.path().string());
    // The folder named by the variable is now 0755, so another one must be chosen. The checks
    // below ask the same of it: it exists, has mode exactly 0700 and belongs to the current user.
    std::string fallback = private_runtime_dir().toStdString();
    EXPECT_NE(fallback, dir.path().string());
    struct stat st {};
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(LaunchListener, SecondLaunchHandsOverAndEndsWithZero) {
    TempDir profile;
    ScopedEnv local("LOCALAPPDATA", profile.path().string());
    // Set before both the listener and the child process are started. The child inherits this
    // environment, so the two meet at the same endpoint and the child writes its journal into the
    // temporary profile.
    ScopedEnv lock("ORVANTA_REC_LOCK_NAME", unique_name());
    ui::Application app(g_argc, g_argv);
    int shown = 0;
    // This process plays the first widget. The callback stands in for showing the panel, and the
    // count tells how many launches asked for it.
    auto listener = слушать_запуски([&] { ++shown; });
    ASSERT_TRUE(listener);

    QProcess second;
    second.setProgram(QString::fromStdString(testing_support::program("orvanta-rec-widget")));
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start();
    // How fast it hands over is measured by bench/startup; here it must end by itself.
    ASSERT_TRUE(spin_until([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The child may be gone before its request has been handled here, so the callback is waited
    // for and not read at once.
    EXPECT_TRUE(spin_until([&] { return shown == 1; }));
    std::string journal = testing_support::read_text(profile.path() / "Мирвена/журнал.txt");
    EXPECT_NE(journal.find("Виджет уже запущен — попросил его показать панель"), std::string::npos);
}

TEST(LaunchListener, StaleEndpointIsTakenOver) {
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
    std::string name = unique_name();
    ScopedEnv lock("ORVANTA_REC_LOCK_NAME", name);
    ui::Application app(g_argc, g_argv);

    // A socket file left behind by a widget that died: bound, never listening.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, so the unused rest of sun_path is filled with zero bytes; snprintf keeps the
    // path within the array and ends it.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (runtime.path() / name).string();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // bind() creates the socket file, and closing the descriptor does not remove it. What stays is
    // a path that exists with nobody behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));

    // The file alone must not pass for a running widget: a connection to it is refused, so the
    // call reports that nobody answered.
    EXPECT_FALSE(позвать_работающий());
    int shown = 0;
    auto listener = слушать_запуски([&] { ++shown; });
    // Listening has to succeed although the path is taken. The same call that failed above then
    // finds the new listener.
    ASSERT_TRUE(listener);
    EXPECT_TRUE(позвать_работающий());
    EXPECT_TRUE(spin_until([&] { return shown == 1; }));
}

TEST(LaunchListener, TwoLockNamesSideBySide) {
    ui::Application app(g_argc, g_argv);
    std::string a = unique_name(), b = unique_name();
    int shown_a = 0, shown_b = 0;
    std::unique_ptr<QLocalServer> la, lb;
    {
        // The variable is set just while the server is created. The server `la` outlives this
        // block and keeps the endpoint it opened under name `a`.
        ScopedEnv lock("ORVANTA_REC_LOCK_NAME", a);
        la = слушать_запуски([&] { ++shown_a; });
    }
    {
        ScopedEnv lock("ORVANTA_REC_LOCK_NAME", b);
        lb = слушать_запуски([&] { ++shown_b; });
        ASSERT_TRUE(la && lb);
        // The name `b` is still in force here, so the request goes to `lb` and shown_a has to stay
        // 0 even with both servers alive.
        EXPECT_TRUE(позвать_работающий());
    }
    EXPECT_TRUE(spin_until([&] { return shown_b == 1; }));
    EXPECT_EQ(shown_a, 0);
    // A third name that nobody listens on: running widgets with other lock names do not count as
    // an answer.
    ScopedEnv none("ORVANTA_REC_LOCK_NAME", unique_name());
    EXPECT_FALSE(позвать_работающий());
}

// Qt appends a display name set on its own to every window title on Linux
// and Windows; the name must come from the application name alone, so the
// titles stay as the windows give them.
TEST(Startup, TheProgramsNameIsNotAppendedToWindowTitles) {
    ui::Application app(g_argc, g_argv);
    ui::назваться();
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Orvanta Rec"));
    // Qt gives back the application name as the display name as long as no display name was set.
    // Changing the first and seeing the second follow shows that назваться() set none.
    QCoreApplication::setApplicationName(QStringLiteral("другое имя"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("другое имя"))
        << "a display name of its own is set";
    // The application name belongs to the whole process and outlives `app`, so it is put back for
    // the tests that run after this one.
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta Rec"));
}

TEST(Startup, UnreadableSettingsAreShownAndTheWidgetEndsCleanly) {
    TempDir profile;
    ScopedEnv local("LOCALAPPDATA", profile.path().string());
    ScopedEnv lock("ORVANTA_REC_LOCK_NAME", unique_name());
    // Not valid JSON, so reading the settings fails during the start.
    testing_support::write_text(settings_path(), "{oops");
    QString shown;
    // The message goes into a string instead of a window that would wait for a person. The view is
    // reset after the run because the lambda refers to the local `shown`.
    ui::set_startup_error_view([&](const QString& text) { shown = text; });
    EXPECT_EQ(ui::run(records_folder()), 1);
    ui::set_startup_error_view(nullptr);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Не удалось прочитать settings.json: ")))
        << shown.toStdString();
    // The records folder has to be there even though the start ended with an error.
    EXPECT_TRUE(fs::is_directory(records_folder()));
}

TEST(Startup, AControlChannelThatCannotListenIsAnErrorAndTheWidgetRunsOn) {
    TempDir profile;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(profile.path().string()));
    env.insert("ORVANTA_REC_LOCK_NAME", QString::fromStdString(unique_name()));
    // A socket in a folder that does not exist: listening fails.
    env.insert("ORVANTA_REC_CONTROL_NAME",
               QString::fromStdString((profile.path() / "нет/канал").string()));
    QProcess widget;
    widget.setProgram(QString::fromStdString(testing_support::program("orvanta-rec-widget")));
    widget.setProcessEnvironment(env);
    widget.setStandardErrorFile(QProcess::nullDevice());
    widget.start();
    ASSERT_TRUE(widget.waitForStarted(10000));
    const fs::path log = profile.path() / "Мирвена/журнал.txt";
    // The widget creates the journal some time after it starts, so a missing file reads as empty
    // text. The error_code form keeps the check from throwing while polling.
    auto journal = [&] {
        std::error_code ec;
        return fs::exists(log, ec) ? testing_support::read_text(log) : std::string();
    };
    // Kept in a variable and asserted further down: a failed ASSERT leaves the function at once,
    // and the widget has to be ended first.
    const bool told = spin_until(
        [&] { return journal().find("Локальное управление") != std::string::npos; }, 20000);
    // Leaves the widget time to exit, in case the error ends it. Its state is taken before
    // terminate(), or it would say nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool running = widget.state() == QProcess::Running;
    widget.terminate();
    if (!widget.waitForFinished(5000)) {
        widget.kill();
        widget.waitForFinished(2000);
    }
    ASSERT_TRUE(told) << journal();
    EXPECT_TRUE(running) << "the widget goes on without the channel";
    const std::string text = journal();
    EXPECT_NE(text.find(" ERROR nostrel: Локальное управление недоступно\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Не удалось открыть канал управления: "), std::string::npos) << text;
    // The failure must be journalled as an error with its cause, not a second time as a warning.
    EXPECT_EQ(text.find("WARNING nostrel: Не удалось открыть канал управления"), std::string::npos);
}

// Two launches of the real program at the same moment, ten times over: each
// time exactly one widget stays and the other hands over and ends with 0.
TEST(Startup, SimultaneousLaunchesLeaveOneWidget) {
    for (int pair = 0; pair < 10; ++pair) {
        SCOPED_TRACE(pair);
        // A new profile and new names in each round, so no lock, endpoint or journal is carried
        // over from the round before.
        TempDir profile;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", QString::fromStdString(profile.path().string()));
        env.insert("ORVANTA_REC_LOCK_NAME", QString::fromStdString(unique_name()));
        env.insert("ORVANTA_REC_CONTROL_NAME", QString::fromStdString(unique_name()));
        QProcess widgets[2];
        for (QProcess& widget : widgets) {
            widget.setProgram(
                QString::fromStdString(testing_support::program("orvanta-rec-widget")));
            widget.setProcessEnvironment(env);
            widget.setStandardOutputFile(QProcess::nullDevice());
            widget.setStandardErrorFile(QProcess::nullDevice());
        }
        widgets[0].start();
        widgets[1].start();
        ASSERT_TRUE(widgets[0].waitForStarted(10000));
        ASSERT_TRUE(widgets[1].waitForStarted(10000));
        // Adds two comparisons, so the result is 0, 1 or 2. It reads the states QProcess has noted
        // so far, which the waitForFinished() calls bring up to date.
        auto ended = [&] {
            return (widgets[0].state() == QProcess::NotRunning) +
                   (widgets[1].state() == QProcess::NotRunning);
        };
        // No event loop runs here: the processes are asked in turn.
        QElapsedTimer clock;
        clock.start();
        // Stops as soon as one process has ended, or after 60 seconds if both stay.
        while (ended() == 0 && clock.elapsed() < 60000) {
            widgets[0].waitForFinished(50);
            widgets[1].waitForFinished(50);
        }
        const bool one_ended = ended() > 0;
        // The one that stays keeps running.
        widgets[0].waitForFinished(1000);
        // Another second for each process, so that a second one ending wrongly shows up in `left`:
        // one ended gives 2 - 1 = 1, both ended gives 0.
        widgets[1].waitForFinished(1000);
        const int left = 2 - ended();
        int handed_over = 0;
        for (QProcess& widget : widgets) {
            if (widget.state() == QProcess::NotRunning) {
                // A process that ended by itself counts when it exited normally with code 0. The
                // one still running is ended below and is not counted, so its exit code does not
                // matter.
                handed_over +=
                    widget.exitStatus() == QProcess::NormalExit && widget.exitCode() == 0;
            } else {
                widget.terminate();
                if (!widget.waitForFinished(5000)) {
                    widget.kill();
                    widget.waitForFinished(2000);
                }
            }
        }
        const fs::path log = profile.path() / "Мирвена/журнал.txt";
        // Asserted after both processes have been dealt with, so a failure leaves no widget
        // running.
        ASSERT_TRUE(one_ended) << "both launches stayed:\n"
                               << (fs::exists(log) ? testing_support::read_text(log) : "");
        EXPECT_EQ(left, 1);
        EXPECT_EQ(handed_over, 1);
        // Both launches were given the same profile, so the lines of both are looked for in one
        // journal.
        const std::string journal =
            testing_support::read_text(profile.path() / "Мирвена/журнал.txt");
        EXPECT_NE(journal.find("Виджет уже запущен — попросил его показать панель"),
                  std::string::npos)
            << journal;
        EXPECT_NE(journal.find("Запрошен показ панели"), std::string::npos) << journal;
    }
}

int main(int argc, char** argv) {
    // Set before a test creates an application, so no display is needed. The widgets started as
    // child processes inherit it too.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Keeps expected errors out of the test output. The death test turns stderr on again in its
    // own child.
    tolvern::journal::set_stderr(false);
    return RUN_ALL_TESTS();
}
