// The local pipe: what reaches the dispatcher, and what clients cannot do to the server.

#include "MainWindowFixture.h"

#include "program/PipeServer.h"

#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One dispatched message, with the thread on which the recording slot ran.
struct Received {
    QByteArray text;
    QThread* thread = nullptr;
};

class PipeTest : public MainWindowTest {
protected:
    // Connects after build(), because the window that sends the signal exists from then on. A test
    // that sets pipe_limit_ms must do so before this call.
    void start()
    {
        build();
        QObject::connect(window.get(), &MainWidget::signal_message_unrouted, window.get(),
                         [this](const QByteArray& text) { received.push_back({text, QThread::currentThread()}); });
    }

    // One client: connects, writes, closes.
    void send(const QByteArray& bytes)
    {
        // Returns once the bytes are written, not once the server has read them, so tests follow
        // it with wait_for(). A failed assertion in here ends this helper alone, and the test goes
        // on with its next line.
        QLocalSocket client;
        client.connectToServer(pipe_path());
        ASSERT_TRUE(client.waitForConnected(5000)) << client.errorString().toStdString();
        if (!bytes.isEmpty()) {
            client.write(bytes);
            ASSERT_TRUE(client.waitForBytesWritten(5000));
        }
        client.disconnectFromServer();
    }

    // Satisfied by count or more, so it does not notice a message too many. Tests that care
    // compare the size as well.
    bool wait_for(std::size_t count)
    {
        return wait_until([&] { return received.size() >= count; });
    }

    std::vector<Received> received;
};

// connect() to path as another user (nobody); 0 when it connected, else the errno.
int connect_as_nobody(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // The switch of user happens in a child process, because a process that has given up root
    // cannot take it back. The child reports through its exit status.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid() would be refused. 200
        // marks a failed switch and stays apart from the errno values, which are passed on below
        // 200.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(200);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and the copy stops one byte short of the field, so the path
        // stays terminated even when it is cut.
        std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::_exit(result == 0 ? 0 : (errno > 0 && errno < 200 ? errno : 201));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 202 stands for a child that did not exit by itself, for example one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 202;
}

} // namespace

TEST_F(PipeTest, AMessageReachesTheDispatcherWhole)
{
    start();
    send("Duvrekprinter#1");
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(received[0].text, QByteArray("Duvrekprinter#1"));
    EXPECT_EQ(received[0].thread, QApplication::instance()->thread()) << "the dispatcher runs on the GUI thread";

    // A print job carries its printer settings as raw bytes after the last "#": NUL bytes and all.
    const QByteArray job = QByteArray("Duvrekprinter#0#/spool/3.bmp#HP#x#0123#doc#9#4#") + QByteArray("\x41\0\x42\0", 4);
    // The four trailing bytes were built with an explicit length, since a plain C string would end
    // at the first NUL. QByteArray compares by length and content, so a message cut at a NUL would
    // fail below.
    send(job);
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(received[1].text, job);
}

TEST_F(PipeTest, ALongMessageArrivesAsItsFirst1024Bytes)
{
    start();
    // 1500 bytes of the running alphabet instead of one repeated letter, so that a piece lost or
    // shifted in the middle shows. The last byte kept is at index 1023, and 1023 % 26 is 9, a "j".
    QByteArray long_message;
    for (int i = 0; i < 1500; ++i)
        long_message.append(static_cast<char>('a' + i % 26));
    send(long_message);
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(received[0].text, long_message.left(1024));
    // The 476 bytes over the limit must not turn up as a message of their own: the second one
    // received has to be this one.
    send("after");
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(received[1].text, QByteArray("after"));
}

TEST_F(PipeTest, SilentAndStalledClientsLeaveTheServerServing)
{
    // Set before start(), because services() copies the limit while the window is being built.
    pipe_limit_ms = 300;
    start();

    send(QByteArray()); // connects and closes without a byte
    QLocalSocket stalled;
    stalled.connectToServer(pipe_path());
    ASSERT_TRUE(stalled.waitForConnected(5000));
    // Written without closing the connection, so for the server this message is still unfinished.
    stalled.write("Duvrekprinter#");
    ASSERT_TRUE(stalled.waitForBytesWritten(5000));

    // Clients served side by side finish in their own order: each waits for the one before.
    send("Duvrekprinter#1");
    ASSERT_TRUE(wait_for(1)) << "a stalled client holds up nobody";
    send("Duvrekprinter#2");
    ASSERT_TRUE(wait_for(2));
    // The silent client came first and left no entry, so the first message is the one from the
    // third client.
    EXPECT_EQ(received[0].text, QByteArray("Duvrekprinter#1"));
    EXPECT_EQ(received[1].text, QByteArray("Duvrekprinter#2"));

    // The stalled client runs out of time and is dropped with its half message unread.
    ASSERT_TRUE(wait_until([&] {
        // A blocking socket learns of the server's close only when it is given a turn, so each
        // poll waits up to 10 ms for it before looking at the state.
        stalled.waitForDisconnected(10);
        return stalled.state() == QLocalSocket::UnconnectedState;
    }));
    send("Duvrekprinter#3");
    ASSERT_TRUE(wait_for(3));
    EXPECT_EQ(received[2].text, QByteArray("Duvrekprinter#3"));
    EXPECT_EQ(received.size(), 3u) << "neither the silent nor the stalled client dispatched anything";
}

TEST_F(PipeTest, AStaleSocketIsReplacedAndOnlyThisUserCanConnect)
{
    {
        // An ordinary file takes the place of the leftover socket, since what matters is that the
        // name is already in use. The inner scope closes it before the server starts.
        QFile stale(pipe_path());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("left by a crashed run");
    }
    start();
    ASSERT_EQ(program->pipe_path(), pipe_path());

    // The type is checked as well as the mode, because the stale file would also answer to this
    // name.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(pipe_path()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(home()).constData(), &info), 0);
    // 077 picks out the bits of group and others; the owner's bits are left open.
    EXPECT_EQ(info.st_mode & 077, 0u) << "the socket's folder is the user's alone";

    send("Duvrekprinter#1");
    ASSERT_TRUE(wait_for(1));

    // The checks so far hold for any user. Without root the child could not become nobody and
    // would exit with 200, which says nothing about the socket.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as another user needs root to switch users";
    }
    EXPECT_EQ(connect_as_nobody(pipe_path()), EACCES) << "through the private folder";
    // Even with the folder opened, the socket's own mode refuses.
    ASSERT_EQ(::chmod(QFile::encodeName(home()).constData(), 0711), 0);
    // Mode 0711 lets nobody pass through the folder, so the refusal now comes from the socket:
    // connecting needs write permission, and 0600 grants it to the owner alone.
    EXPECT_EQ(connect_as_nobody(pipe_path()), EACCES) << "through the socket's mode";
    ::chmod(QFile::encodeName(home()).constData(), 0700);
    // Still the one message sent above, so neither refused attempt reached the dispatcher.
    EXPECT_EQ(received.size(), 1u);
}

// The runtime folder is used when the variable is set and others have no access to the folder. In
// the other two cases the path falls back to the data folder.
TEST(PipeServerPath, TheRuntimeFolderWhenItIsPrivateElseTheDataFolder)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // An unset variable and an empty one both read as an empty value, so this flag is needed to
    // put the environment back as it was.
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    // Need not exist: the test compares the path and opens no pipe there.
    data_folder = QStringLiteral("/home/u/DuvrekData/");

    struct Case {
        const char* name;
        mode_t mode;
        bool set;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"private runtime folder", 0700, true, runtime.path() + "/DuvrekPipe"},
        {"runtime folder others can enter", 0755, true, "/home/u/DuvrekData/DuvrekPipe"},
        {"no runtime folder", 0700, false, "/home/u/DuvrekData/DuvrekPipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(QFile::encodeName(runtime.path()).constData(), c.mode);
        if (c.set)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(PipeServer::default_path(), c.expected);
    }
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    if (had)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    // data_folder is global, so the made-up value must not reach the tests that follow.
    data_folder.clear();
}
