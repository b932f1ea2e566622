// The built program started from a command line: what it answers without a
// window, a device connected at start, and a second start that hands its
// device to the instance that runs.
//
// How a test sees that the program receives: the device is a pseudo-terminal
// whose near end only the program reads. Once the program has opened it with
// the settings asked for (the line's termios shows them), bytes written into
// the far end wait in the near end's input queue until the program reads
// them; the queue running empty is the program taking them.
#include "app/instance_channel.h"
#include "common/version.h"

#include "ser2net_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (condition())
            return true;
        QThread::msleep(10);
    }
    return condition();
}

// A pseudo-terminal whose near end is the program's device.
struct Pty {
    int master = -1;
    int slave = -1;
    QString path;
    Pty()
    {
        char name[256] = {};
        struct termios raw {};
        ::cfmakeraw(&raw);
        if (::openpty(&master, &slave, name, &raw, nullptr) != 0)
            ADD_FAILURE() << "openpty";
        // The program must not inherit either end: a far end open in it
        // would keep the line from hanging up.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    struct termios line() const
    {
        struct termios t {};
        ::tcgetattr(slave, &t);
        return t;
    }
    int waiting() const
    {
        int n = -1;
        ::ioctl(slave, FIONREAD, &n);
        return n;
    }
    // The device goes away; the program closes it.
    void hangUp()
    {
        ::close(master);
        master = -1;
    }
};

class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid() && config.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        for (QProcess* p : running) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }

    QProcessEnvironment environment(bool display = true) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else {
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        return env;
    }

    // Runs the program to its end.
    struct Outcome {
        int exitCode = -1;
        QString out;
        QString err;
        qint64 ms = 0;
    };
    Outcome run(const QStringList& args, bool display = true, const QString& workingFolder = QString())
    {
        QProcess p;
        p.setProcessEnvironment(environment(display));
        if (!workingFolder.isEmpty())
            p.setWorkingDirectory(workingFolder);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(TARVEL_BINARY), args);
        Outcome o;
        if (!p.waitForFinished(10000)) {
            ADD_FAILURE() << "tarvel " << args.join(u' ').toStdString() << " kept running";
            p.kill();
            p.waitForFinished();
            return o;
        }
        o.ms = t.elapsed();
        o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        o.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        o.err = QString::fromLocal8Bit(p.readAllStandardError());
        return o;
    }

    // Starts the program and leaves it running.
    QProcess& start(const QStringList& args)
    {
        auto* p = new QProcess;
        running << p;
        p->setProcessEnvironment(environment());
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(TARVEL_BINARY), args);
        EXPECT_TRUE(p->waitForStarted(5000));
        return *p;
    }

    // The program reads what the far end sends once the line runs at `speed`
    // with `twoStopBits`.
    void expectReceiving(Pty& pty, speed_t speed, bool twoStopBits)
    {
        ASSERT_TRUE(waitFor(
            [&] {
                const struct termios t = pty.line();
                return ::cfgetospeed(&t) == speed && bool(t.c_cflag & CSTOPB) == twoStopBits;
            },
            10000))
            << "the line never ran with the settings asked for";
        ASSERT_EQ(pty.waiting(), 0);
        const char bytes[] = "hello from the device\r\n";
        ASSERT_EQ(::write(pty.master, bytes, sizeof bytes - 1), ssize_t(sizeof bytes - 1));
        EXPECT_TRUE(waitFor([&] { return pty.waiting() == 0; }, 5000))
            << pty.waiting() << " bytes were never taken";
    }

    bool lockedOpen(const Pty& pty) const
    {
        return QFile::exists(QStringLiteral("/run/lock/LCK..") + QString(pty.path).remove(0, 5).replace(u'/', u'_'));
    }

    QString socketPath() const { return tarvel::instanceSocketPath(runtime.path()); }

    QTemporaryDir runtime;
    QTemporaryDir config;
    QList<QProcess*> running;
};

} // namespace

TEST_F(StartUpTest, AnswersWithoutAWindowAndWithoutADisplay)
{
    struct Case {
        QStringList args;
        int exitCode;
        const char* outStarts;
        const char* errStarts;
    };
    const std::string versionLine = std::string("tarvel ") + tarvel::cVersion + '\n';
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage: tarvel [options] [device]\n", ""},
        {{QStringLiteral("--version")}, 0, versionLine.c_str(), ""},
        {{QStringLiteral("--list")}, 0, "", ""},
        {{QStringLiteral("--baud"), QStringLiteral("fast"), QStringLiteral("ttyUSB0")}, 2, "",
         "tarvel: --baud 'fast': give the speed as a whole number of bits per second from 50 to 12000000\n"
         "Try 'tarvel --help' for more information.\n"},
        {{QStringLiteral("--frobnicate")}, 2, "", "tarvel: unknown option 'frobnicate'\n"},
        {{QStringLiteral("a"), QStringLiteral("b")}, 2, "", "tarvel: one device at most, not 'a' and 'b'\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.args, false);
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(o.exitCode, c.exitCode) << what << ": " << o.err.toStdString();
        EXPECT_EQ(o.out.left(qsizetype(std::strlen(c.outStarts))), QLatin1String(c.outStarts)) << what;
        EXPECT_EQ(o.err.left(qsizetype(std::strlen(c.errStarts))), QLatin1String(c.errStarts)) << what;
        if (c.exitCode != 0) {
            EXPECT_TRUE(o.out.isEmpty()) << what;
        }
    }
    EXPECT_FALSE(QFile::exists(QDir(runtime.path()).filePath(QStringLiteral("TARVEL.lock"))))
        << "a start that needs no window took the single-instance lock";
}

TEST_F(StartUpTest, ListPrintsEveryPortOneALineWithTheLoopbackPortLast)
{
    const Outcome o = run({QStringLiteral("--list")}, false);
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QStringList lines = o.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        const QStringList fields = line.split(u'\t');
        ASSERT_EQ(fields.size(), 4) << line.toStdString();
        EXPECT_FALSE(fields[1].isEmpty()) << line.toStdString();
    }
    for (const QString& line : lines.mid(0, lines.size() - 1))
        EXPECT_TRUE(line.startsWith(QLatin1String("/dev/"))) << line.toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("loopback\tLoopback (virtual)\t-\t-"));
}

TEST_F(StartUpTest, StartsConnectedWithTheSettingsGivenAndReceives)
{
    Pty pty;
    QProcess& tarvel = start({QStringLiteral("-c"), QStringLiteral("115200,8N2"), pty.path});
    expectReceiving(pty, B115200, true);
    // The device had no stored default: 9600 8N1 is stored, the settings
    // of the command line are not.
    QSettings store(config.filePath(QStringLiteral("tarvel/ports.ini")), QSettings::IniFormat);
    store.beginGroup(QString::fromLatin1(QUrl::toPercentEncoding(pty.path)));
    EXPECT_EQ(store.value(QStringLiteral("baudRate")).toString(), QStringLiteral("9600"));
    EXPECT_EQ(store.value(QStringLiteral("dataBits")).toString(), QStringLiteral("8"));
    EXPECT_EQ(store.value(QStringLiteral("parity")).toString(), QStringLiteral("none"));
    EXPECT_EQ(tarvel.state(), QProcess::Running);
    pty.hangUp();
    EXPECT_TRUE(waitFor([&] { return !lockedOpen(pty); }, 5000)) << "the lost device stayed open";
}

TEST_F(StartUpTest, StartsConnectedToAPortOnAnotherMachineGivenByItsAddress)
{
    Pty pty;
    tarvel::test::Ser2Net server(QStringLiteral("telnet(rfc2217),tcp"), pty.path);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString address = server.address("rfc2217");
    // In capitals: it is the same port as the one written in small letters.
    QProcess& tarvel = start({QStringLiteral("-c"), QStringLiteral("57600,8N2"), address.toUpper()});
    ASSERT_TRUE(waitFor(
        [&] {
            const struct termios t = pty.line();
            return ::cfgetospeed(&t) == B57600 && (t.c_cflag & CSTOPB) != 0;
        },
        10000))
        << "the line never ran with the settings asked for";
    // The default is stored under the address as the port list names it.
    QSettings store(config.filePath(QStringLiteral("tarvel/ports.ini")), QSettings::IniFormat);
    EXPECT_TRUE(store.childGroups().contains(QString::fromLatin1(QUrl::toPercentEncoding(address))))
        << store.childGroups().join(u' ').toStdString();
    store.beginGroup(QString::fromLatin1(QUrl::toPercentEncoding(address)));
    EXPECT_EQ(store.value(QStringLiteral("baudRate")).toString(), QStringLiteral("9600"));
    EXPECT_EQ(tarvel.state(), QProcess::Running);
}

TEST_F(StartUpTest, TheStoredDefaultFillsWhatTheCommandLineLeavesOpen)
{
    Pty pty;
    {
        QSettings store(config.filePath(QStringLiteral("tarvel/ports.ini")), QSettings::IniFormat);
        store.beginGroup(QString::fromLatin1(QUrl::toPercentEncoding(pty.path)));
        store.setValue(QStringLiteral("baudRate"), 19200);
        store.setValue(QStringLiteral("dataBits"), 6);
        store.setValue(QStringLiteral("parity"), QStringLiteral("odd"));
        store.setValue(QStringLiteral("stopBits"), QStringLiteral("2"));
        store.setValue(QStringLiteral("flowControl"), QStringLiteral("none"));
    }
    start({QStringLiteral("--baud"), QStringLiteral("230400"), pty.path});
    expectReceiving(pty, B230400, true);
    pty.hangUp();
    EXPECT_TRUE(waitFor([&] { return !lockedOpen(pty); }, 5000));
}

TEST_F(StartUpTest, ASecondStartWithADeviceHandsItToTheFirst)
{
    QProcess& first = start({});
    ASSERT_TRUE(waitFor([&] { return QFile::exists(socketPath()); }, 10000)) << "the first instance does not listen";

    Pty pty;
    const Outcome second = run({QStringLiteral("-b"), QStringLiteral("57600"), pty.path});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_LT(second.ms, 5000);
    expectReceiving(pty, B57600, false);
    EXPECT_EQ(first.state(), QProcess::Running);

    // Without a device the second start leaves the first alone.
    const Outcome third = run({});
    EXPECT_EQ(third.exitCode, 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(lockedOpen(pty)) << "the connection was disturbed";
    pty.hangUp();
    EXPECT_TRUE(waitFor([&] { return !lockedOpen(pty); }, 5000));
}

TEST_F(StartUpTest, ASecondStartHandsOnAPathInItsOwnWorkingFolder)
{
    QProcess& first = start({});
    ASSERT_TRUE(waitFor([&] { return QFile::exists(socketPath()); }, 10000)) << "the first instance does not listen";

    // A link beside the second start, as socat makes one: the first instance
    // runs in another folder, where "./board" is nothing.
    Pty pty;
    QTemporaryDir here;
    ASSERT_TRUE(QFile::link(pty.path, here.filePath(QStringLiteral("board"))));
    ASSERT_NE(QDir::currentPath(), here.path());
    const Outcome second = run({QStringLiteral("-c"), QStringLiteral("38400,8N2"), QStringLiteral("./board")}, true,
                               here.path());
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    expectReceiving(pty, B38400, true);
    EXPECT_EQ(first.state(), QProcess::Running);
    pty.hangUp();
}
