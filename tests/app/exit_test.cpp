// The built program ends with exit code 0 when File, "Exit" or the close box
// ends it while a port is open and bytes keep arriving. The program is worked
// through its window by ui_driver.cpp, loaded into it; the port is a
// pseudo-terminal that this test feeds.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A pseudo-terminal whose far end a thread feeds with short lines, as fast as
// the near end takes them, until the object goes.
class FedTerminal {
public:
    FedTerminal()
    {
        char name[256] = {};
        struct termios raw {};
        ::cfmakeraw(&raw);
        if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = QString::fromLocal8Bit(name);
        feeder = std::thread([this] {
            static const char line[] = "reading 0123456789\r\n";
            while (!stop) {
                if (::write(master, line, sizeof line - 1) < 0 && errno == EAGAIN) {
                    // The near end is full: wait until it takes more, looking
                    // at `stop` now and then.
                    pollfd room{master, POLLOUT, 0};
                    ::poll(&room, 1, 20);
                }
            }
        });
    }
    ~FedTerminal()
    {
        stop = true;
        if (feeder.joinable())
            feeder.join();
        ::close(master);
        ::close(slave);
    }
    FedTerminal(const FedTerminal&) = delete;
    FedTerminal& operator=(const FedTerminal&) = delete;

    QString path;

private:
    int master = -1;
    int slave = -1;
    std::atomic<bool> stop{false};
    std::thread feeder;
};

// Starts the program, which connects a fed pseudo-terminal and ends itself as
// `how` says ("exit" or "close"), and checks how it ended.
void runAndEnd(const QString& how)
{
    FedTerminal port;
    ASSERT_FALSE(port.path.isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TARVEL_UI_DRIVER));
    env.insert(QStringLiteral("TARVEL_DRIVE_PORT"), port.path);
    env.insert(QStringLiteral("TARVEL_DRIVE_END"), how);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TARVEL_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    const bool ended = program.waitForFinished(30000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    const std::string said = "program said:\n" + out.toStdString() + err.toStdString();
    ASSERT_TRUE(ended) << "the program kept running; " << said;
    // It got as far as receiving before it was told to end.
    EXPECT_TRUE(out.contains(QStringLiteral("receiving\nending by ") + how)) << said;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(program.exitCode(), 0) << said;
}

} // namespace

TEST(ProgramEnd, FileExitEndsWithCodeZeroWhileAPortIsOpenAndReceiving)
{
    runAndEnd(QStringLiteral("exit"));
}

TEST(ProgramEnd, TheCloseBoxEndsWithCodeZeroWhileAPortIsOpenAndReceiving)
{
    runAndEnd(QStringLiteral("close"));
}
