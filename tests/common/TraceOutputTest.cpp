// Traces leave a terminal for the trace file, stay where standard output is a file, and stay on the terminal
// when asked for. Each case runs in a child process whose standard output is the case's own.

#include "qt/TraceOutput.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>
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

namespace {

// How a program's standard output came to be what it is.
enum class Output {
    terminal,           // a terminal, which the program leaves for the trace file
    inherited,          // the trace file, opened to append by the program that started this one
    inherited_no_append, // the trace file, opened by someone without appending
    other_log,          // a log someone keeps, opened to append
};

// A program whose standard output is given by how writes its traces past the bound, as does a program it
// started earlier, which shares the open file; its size check then runs, and both write on. Exit 0 when the
// check cut, 1 when it did not.
int run_grown_child(Output how, int terminal, const QString& trace_file, const QString& other_log)
{
    const pid_t child = fork();
    if (child == 0) {
        dup2(terminal, STDOUT_FILENO);
        dup2(terminal, STDERR_FILENO);
        unsetenv("VARBOLINTE_TRACE");
        if (how == Output::terminal) {
            if (!keep_traces_off_terminal(trace_file))
                _exit(2);
        } else {
            const QString path = how == Output::other_log ? other_log : trace_file;
            const int flags = O_WRONLY | O_CREAT | (how == Output::inherited_no_append ? 0 : O_APPEND);
            const int out = open(QFile::encodeName(path).constData(), flags, 0600);
            if (out < 0 || dup2(out, STDOUT_FILENO) != STDOUT_FILENO)
                _exit(2);
            close(out);
        }
        int go[2];
        if (pipe(go) != 0)
            _exit(3);
        const pid_t started = fork();
        if (started == 0) {
            close(go[1]);
            const char line[] = "started program, before\n";
            (void)!write(STDOUT_FILENO, line, sizeof line - 1);
            char byte;
            (void)!read(go[0], &byte, 1);
            const char after[] = "started program, after\n";
            (void)!write(STDOUT_FILENO, after, sizeof after - 1);
            _exit(0);
        }
        close(go[0]);
        const std::string block(64 * 1024, 'x');
        for (long long written = 0; written <= kMaxTraceFileBytes; written += static_cast<long long>(block.size()))
            std::fwrite(block.data(), 1, block.size(), stdout);
        std::fflush(stdout);
        const bool cut = bound_trace_file(trace_file);
        std::printf("after the check\n");
        std::fflush(stdout);
        (void)!write(go[1], "g", 1);
        close(go[1]);
        waitpid(started, nullptr, 0);
        _exit(cut ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(TraceOutput, ARunningProgramKeepsTheSharedTraceFileWithinItsBound)
{
    const struct {
        const char* name;
        Output how;
        bool cut;
    } cases[] = {
        {"sent there from a terminal", Output::terminal, true},
        {"inherited from the program that started it", Output::inherited, true},
        {"opened by someone without appending", Output::inherited_no_append, false},
        {"a log someone keeps", Output::other_log, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString trace_file = folder.path() + "/LOG_TEXT/trace.log";
        const QString other_log = folder.path() + "/a-kept-log";
        ASSERT_TRUE(QDir().mkpath(folder.path() + "/LOG_TEXT"));
        int master = -1;
        int terminal = -1;
        ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(run_grown_child(c.how, terminal, trace_file, other_log), c.cut ? 0 : 1);
        close(terminal);
        drain(master);
        close(master);
        const QByteArray text = file_text(c.how == Output::other_log ? other_log : trace_file);
        if (c.cut) {
            // Both writers carried on at the start of the file, with no hole where the cut text was.
            EXPECT_LT(text.size(), 1024) << text.size();
            EXPECT_FALSE(text.contains('\0'));
            EXPECT_FALSE(text.contains('x'));
            EXPECT_TRUE(text.contains("after the check\n"));
            EXPECT_TRUE(text.contains("started program, after\n"));
        } else {
            EXPECT_GT(text.size(), kMaxTraceFileBytes);
            EXPECT_TRUE(text.endsWith("started program, after\n"));
        }
    }
}

TEST(TraceOutput, ATraceFileThatIsALinkIsNotFollowed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.path() + "/elsewhere";
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("someone's file\n");
    }
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/LOG_TEXT"));
    const QString trace_file = folder.path() + "/LOG_TEXT/trace.log";
    ASSERT_TRUE(QFile::link(target, trace_file));
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(run_child(terminal, terminal, trace_file, nullptr), 1) << "standard output stays the terminal";
    close(terminal);
    const QByteArray on_terminal = drain(master);
    close(master);
    EXPECT_TRUE(on_terminal.contains("trace line"));
    EXPECT_EQ(file_text(target), QByteArray("someone's file\n"));
}
