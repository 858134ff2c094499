// The application's start: the socket layer must start at version 1.1, or a message box
// says so and no dialog is shown.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/corvane_app.h"
#include "sys/errors.h"
#include "sys/modules.h"
#include "sys/winsock.h"
#include "tests/support/module_hooks.h"
#include "ui/qt/qt_dialog_window.h"
#include "ui/qt/qt_text.h"

namespace corvane::testing {
namespace {

struct ScriptedStart {
    int result;
    sys::WORD version;
};

ScriptedStart g_start{};
int g_cleanups = 0;

int ScriptedStartup(sys::WORD, sys::WSADATA* data) {
    data->wVersion = g_start.version;
    data->wHighVersion = 0x0202;
    return g_start.result;
}

int CountedCleanup() {
    ++g_cleanups;
    return 0;
}

// A window that appeared while the application ran.
struct SeenWindow {
    std::string kind;  // "message box" or "dialog"
    std::string title;
    std::string text;
    bool okOnly = false;

    bool operator==(const SeenWindow&) const = default;
};

void PrintTo(const SeenWindow& window, std::ostream* out) {
    *out << window.kind << " \"" << window.title << "\": \"" << window.text << "\""
         << (window.okOnly ? " (OK only)" : "");
}

// Closes every window the application shows, as a user would, and records what it showed.
class WindowCloser {
public:
    WindowCloser() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Sweep(); });
        m_timer.start(10);
    }

    const std::vector<SeenWindow>& Seen() const { return m_seen; }

private:
    void Sweep() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) {
                continue;
            }
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                m_seen.push_back({"message box", box->windowTitle().toStdString(), box->text().toStdString(),
                                  box->standardButtons() == QMessageBox::Ok && box->buttons().size() == 1});
                if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                    ok->click();
                } else {
                    box->reject();
                }
            } else if (dynamic_cast<ui::QtDialogWindow*>(widget) != nullptr) {
                m_seen.push_back({"dialog", widget->windowTitle().toStdString(), "", false});
                widget->close();
            }
        }
    }

    QTimer m_timer;
    std::vector<SeenWindow> m_seen;
};

TEST(ApplicationStartTest, TheSocketLayerMustStartAtVersion11BeforeTheDialogIsShown) {
    CCorvaneApp app;
    const std::string appName = ui::ToQString(app.AppName()).toStdString();
    ASSERT_FALSE(appName.empty());
    const SeenWindow failureBox{"message box", appName, "Windows sockets initialization failed.", true};
    struct Case {
        const char* what;
        ScriptedStart start;
        int cleanups;  // a layer that started at another version is released again
        std::vector<SeenWindow> windows;
    };
    const Case cases[] = {
        {"the layer does not start", {static_cast<int>(sys::WSASYSNOTREADY), 0}, 0, {failureBox}},
        {"the layer starts at version 2.2", {0, 0x0202}, 1, {failureBox}},
        {"the layer starts at version 1.1", {0, 0x0101}, 0, {{"dialog", "Corvane 0.8", "", false}}},
    };
    corvane::testing::ScopedEntryOverride startup(sys::kSocketModule, "WSAStartup", sys::AsFarProc(&ScriptedStartup));
    corvane::testing::ScopedEntryOverride cleanup(sys::kSocketModule, "WSACleanup", sys::AsFarProc(&CountedCleanup));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_start = c.start;
        g_cleanups = 0;
        WindowCloser closer;
        EXPECT_EQ(app.InitInstance(), 0);
        EXPECT_EQ(closer.Seen(), c.windows);
        EXPECT_EQ(g_cleanups, c.cleanups);
    }
}

// The window program itself, started as a process of its own whose socket layer answers as
// scripted (start_probe.cpp): what it printed on its standard output, and how it ended.
struct ProbeRun {
    std::string output;
    bool exited = false;
    int exitStatus = -1;
};

ProbeRun RunStartProbe(const char* argument) {
    ProbeRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char program[] = CORVANE_START_PROBE;
    std::string word = argument;
    char* arguments[] = {program, word.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        ADD_FAILURE() << "the probe did not start: " << spawned;
        return run;
    }
    // The bound only catches a program that never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        pollfd ready{out[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            ADD_FAILURE() << "the program did not end";
            kill(pid, SIGKILL);
            break;
        }
        char buffer[256];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exited = WIFEXITED(status);
    run.exitStatus = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ApplicationStartTest, TheProgramExitsNonZeroWhenTheSocketLayerDoesNotStart) {
    struct Case {
        const char* argument;
        std::string shown;
        bool exitsZero;
    };
    const Case cases[] = {
        {"refuse", "message box: Windows sockets initialization failed.\n", false},
        {"start", "dialog: Corvane 0.8\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const ProbeRun run = RunStartProbe(c.argument);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.output, c.shown);
        EXPECT_EQ(run.exitStatus == 0, c.exitsZero) << "exit status " << run.exitStatus;
    }
}

}  // namespace
}  // namespace corvane::testing
