// Traces leave a terminal for the trace file, stay where standard output is a file, and stay on the terminal
// when asked for. Each case runs in a child process whose standard output is the case's own.

#include "qt/TraceOutput.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a child whose standard output is `out`: it redirects, writes one trace line and one warning to standard
// error, and exits 0 when it redirected.
int run_child(int out, int err, const QString& trace_file, const char* trace_switch)
{
    const pid_t child = fork();
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (trace_switch != nullptr)
            setenv("VARBOLINTE_TRACE", trace_switch, 1);
        else
            unsetenv("VARBOLINTE_TRACE");
        const bool moved = keep_traces_off_terminal(trace_file);
        std::printf("trace line\n");
        std::fprintf(stderr, "warning line\n");
        std::fflush(nullptr);
        _exit(moved ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QByteArray drain(int master)
{
    QByteArray text;
    char buffer[512];
    pollfd wait{master, POLLIN, 0};
    while (poll(&wait, 1, 0) > 0 && (wait.revents & POLLIN) != 0) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<int>(got));
    }
    return text;
}

QByteArray file_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(TraceOutput, TracesLeaveATerminalUnlessAskedForAndStayInAFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* name;
        bool terminal;
        const char* trace_switch;
        bool to_file;
    } cases[] = {
        {"terminal", true, nullptr, true},
        {"terminal, traces off", true, "0", true},
        {"terminal, traces asked for", true, "1", false},
        {"a log file", false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString trace_file = folder.path() + "/" + c.name + "/LOG_TEXT/trace.log";
        int master = -1;
        int terminal = -1;
        ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
        const QString log_path = folder.path() + "/out-" + c.name;
        const int log = open(QFile::encodeName(log_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(log, 0);
        const int out = c.terminal ? terminal : log;
        EXPECT_EQ(run_child(out, terminal, trace_file, c.trace_switch), c.to_file ? 0 : 1);
        close(log);
        close(terminal);
        const QByteArray on_terminal = drain(master);
        close(master);
        EXPECT_TRUE(on_terminal.contains("warning line")) << "warnings always reach the terminal";
        EXPECT_EQ(on_terminal.contains("trace line"), c.terminal && !c.to_file) << on_terminal.constData();
        EXPECT_EQ(file_text(trace_file), c.to_file ? QByteArray("trace line\n") : QByteArray());
        EXPECT_EQ(file_text(log_path).contains("trace line"), !c.terminal);
        if (c.to_file) {
            EXPECT_EQ(QFile::permissions(trace_file) & 0x0077, 0) << "the trace file is the user's alone";
        }
    }
}

TEST(TraceOutput, AFileGrownPastItsBoundStartsAgain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString trace_file = folder.path() + "/trace.log";
    {
        QFile file(trace_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    for (const bool grown : {false, true}) {
        if (grown) {
            QFile file(trace_file);
            ASSERT_TRUE(file.resize(kMaxTraceFileBytes + 1));
        }
        int master = -1;
        int terminal = -1;
        ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(run_child(terminal, terminal, trace_file, nullptr), 0);
        close(terminal);
        drain(master);
        close(master);
    }
    // The first run appended after what was there; the second found the file too big and cut it.
    EXPECT_EQ(file_text(trace_file), QByteArray("trace line\n"));
}
