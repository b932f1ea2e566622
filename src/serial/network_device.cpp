/*
 * Runs a remote serial port over a TCP socket as a state machine that resolves the host, connects,
 * negotiates if the scheme is Telnet, and opens. Socket signals and timers move it from phase to
 * phase, while received bytes go through pump(), and the codec where there is one, into a buffer
 * that read() empties. Callbacks put off to the event loop carry the session number they were
 * queued under; open() and drop() raise that number, so a late callback finds its connection gone
 * and returns. What the codec has to say to the server waits inside it until flushProtocol()
 * writes it, so a request to the codec needs a flush after it.
 */
#include "network_device.h"

#include <QHostInfo>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarvel {

namespace {

// What the socket may hold that has not been read yet. Beyond it the socket
// stops reading, the kernel's buffers fill, and TCP holds the server back.
constexpr qint64 cSocketReadBuffer = 1 << 20;
// One read from the socket into the decoded buffer.
constexpr qint64 cPumpSize = 64 * 1024;

void systemLookup(const QString& host, QObject* context, NetworkDevice::LookupDone done)
{
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
        // An answer without an error but also without addresses counts as a failure. The receiver
        // tells failure by the empty list, not by the text.
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            done({}, info.errorString());
        else
            done(info.addresses(), {});
    });
}

// Short wording for the usual causes, Qt's own text for the others. The result becomes the reason
// that lost() carries.
QString socketFailure(const QTcpSocket& s)
{
    switch (s.error()) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("the server closed the connection");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("host not found");
    case QAbstractSocket::NetworkError: return QStringLiteral("network error: ") + s.errorString();
    default: return s.errorString();
    }
}

} // namespace

NetworkDevice::NetworkDevice(QObject* parent) : SerialDevice(parent), lookupHost(systemLookup)
{
    connectTimer.setSingleShot(true);
    negotiationTimer.setSingleShot(true);
    // One run of this timer covers the look-up and all connection attempts together, since open()
    // starts it once and connectNext() leaves it alone. Dividing by 1000.0 keeps fractions: 2500
    // ms reads as "2.5 s".
    connect(&connectTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("no connection within %1 s").arg(connectTimeoutMs / 1000.0));
    });
    // Silence from the server is no failure: the session opens with whatever has been answered by
    // then.
    connect(&negotiationTimer, &QTimer::timeout, this, [this] {
        if (phase == Phase::Negotiating)
            becomeOpen();
    });
    breakTimer.setSingleShot(true);
    // The default coarse timer may be off by about 5 %, which on a 250 ms break would be some 12
    // ms.
    breakTimer.setTimerType(Qt::PreciseTimer);
    connect(&breakTimer, &QTimer::timeout, this, &NetworkDevice::endBreak);
}

NetworkDevice::~NetworkDevice()
{
    drop(); // nothing waits for the release of a socket
}

bool NetworkDevice::open(const QString& path)
{
    // A close() whose closed() is still queued also bars the way. A new session number would make
    // that callback return early, closed() would not be emitted and closing would stay set.
    if (phase != Phase::Closed || closing) {
        lastError = QStringLiteral("the port is still open or closing");
        return false;
    }
    lastError.clear();
    QString why;
    const std::optional<NetAddress> a = parseNetAddress(path, &why);
    if (!a) {
        lastError = why;
        return false;
    }
    address = *a;
    ++session;
    failureReported = false;
    // Settings applied in an earlier session don't carry over; the defaults stand in until the
    // server or the caller says otherwise.
    applied = reported = cDefaultPortSettings;
    phase = Phase::Resolving;
    connectTimer.start(connectTimeoutMs);

    // A host given as a numeric address parses here and skips the look-up; a name leaves the
    // QHostAddress null.
    const QHostAddress literal(address.host);
    if (!literal.isNull()) {
        startConnecting({literal});
        return true;
    }
    lookupContext = std::make_unique<QObject>();
    const std::uint64_t s = session;
    lookupHost(address.host, lookupContext.get(), [this, s](const QList<QHostAddress>& found, const QString& error) {
        // The session is compared as well as the phase, because after a close() and a new open()
        // the phase could be Resolving again, for another host.
        if (s != session || phase != Phase::Resolving)
            return;
        if (found.isEmpty()) {
            QString reason = QStringLiteral("host \"%1\" not found").arg(address.host);
            // The resolver's plain "Host not found" would only repeat the sentence, so it is left
            // out; any other text is added in brackets.
            if (!error.isEmpty() && error.compare(QLatin1String("Host not found"), Qt::CaseInsensitive) != 0)
                reason += QStringLiteral(" (") + error + u')';
            fail(reason);
            return;
        }
        startConnecting(found);
    });
    return true;
}

qint64 NetworkDevice::close()
{
    if (phase == Phase::Closed)
        return 0;
    const qint64 dropped = drop();
    closing = true;
    // Read after drop() has raised it, so this is the number that stays in force until the next
    // open().
    const std::uint64_t s = session;
    QMetaObject::invokeMethod(
        this,
        [this, s] {
            if (s != session || !closing)
                return;
            // Cleared before the signal, so that a slot of closed() can call open() at once.
            closing = false;
            emit closed();
        },
        Qt::QueuedConnection);
    return dropped;
}

// The teardown shared by close() and the destructor. It puts the connection's state back to its
// start, so that the next open() finds nothing left over.
qint64 NetworkDevice::drop()
{
    // Counted first, because discardSocket() aborts the socket and its queue is gone. Before the
    // device is open the count is 0: what waits then is negotiation, not the caller's data.
    const qint64 dropped = phase == Phase::Open && socket ? socket->bytesToWrite() : 0;
    ++session; // whatever is still queued for the old connection is dropped
    phase = Phase::Closed;
    connectTimer.stop();
    negotiationTimer.stop();
    lookupContext.reset();
    candidates.clear();
    nextCandidate = 0;
    discardSocket();
    codec.reset();
    settingsAsked = false;
    // The pending flags have to be reset here. A callback of the old session returns before it
    // clears its flag, and a flag left set would keep that kind of notice from being queued in the
    // next session.
    settingsNotifyPending = false;
    breakTimer.stop();
    breaking = false;
    heldForBreak.clear();
    linesAsked = 0;
    linesTold = ModemStatus{};
    linesNotifyPending = false;
    lineNoticesTold = modemNoticesTold = 0;
    lineNoticePending = false;
    received.clear();
    receivedPos = 0;
    return dropped;
}

void NetworkDevice::startConnecting(const QList<QHostAddress>& addresses)
{
    phase = Phase::Connecting;
    candidates = addresses;
    nextCandidate = 0;
    connectNext();
}

void NetworkDevice::discardSocket()
{
    if (!socket)
        return;
    // Disconnected before abort(), whose signals would otherwise come back into this device in the
    // middle of the teardown.
    socket->disconnect(this);
    socket->abort();
    // Not deleted directly, since this can run under one of the socket's own signals, for example
    // when a slot calls close().
    socket->deleteLater();
    socket = nullptr;
}

void NetworkDevice::connectNext()
{
    discardSocket();
    socket = new QTcpSocket(this);
    socket->setReadBufferSize(cSocketReadBuffer);
    connect(socket, &QTcpSocket::connected, this, &NetworkDevice::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, &NetworkDevice::onSocketReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &NetworkDevice::onSocketError);
    // Senders that pace or wait for room go on when the socket has taken bytes.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        // Bytes written while negotiating are the protocol's own and free no sender, so they are
        // not passed on.
        if (phase == Phase::Open)
            emit written();
    });
    // The index moves on before the outcome is known. With three addresses it is 1 after the first
    // attempt, and onSocketError() tries again as long as it is below 3.
    socket->connectToHost(candidates[nextCandidate++], address.port);
}

void NetworkDevice::onConnected()
{
    connectTimer.stop();
    // Turns off Nagle's algorithm, so that small writes go out without waiting for earlier ones to
    // be acknowledged.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (address.scheme == NetScheme::Tcp) {
        becomeOpen();
        return;
    }
    phase = Phase::Negotiating;
    codec = std::make_unique<TelnetCodec>();
    codec->start();
    flushProtocol();
    negotiationTimer.start(negotiationTimeoutMs);
    // Bytes that are here already are handled now instead of waiting for another readyRead from
    // the socket.
    if (socket->bytesAvailable() > 0)
        onSocketReadyRead();
}

void NetworkDevice::onSocketError()
{
    // With addresses left, an error just moves on to the next one, so the reason reported in the
    // end is that of the last address tried.
    if (phase == Phase::Connecting && nextCandidate < candidates.size()) {
        // The socket may not take a new attempt from inside its own signal.
        const std::uint64_t s = session;
        QMetaObject::invokeMethod(
            this,
            [this, s] {
                if (s == session && phase == Phase::Connecting)
                    connectNext();
            },
            Qt::QueuedConnection);
        return;
    }
    fail(socketFailure(*socket));
}

// While negotiating, the device empties the socket itself. Once open it only announces the data
// and leaves it to read() to pump, which is what lets a slow reader hold the server back. It also
// means that Telnet commands then reach the codec as the reader reads.
void NetworkDevice::onSocketReadyRead()
{
    if (phase == Phase::Negotiating) {
        pump();
        checkNegotiation();
    } else if (phase == Phase::Open) {
        emit readyRead();
    }
}

// Called after each pump during negotiation and goes as far as the answers allow: a refusal opens
// the device, an acceptance leads to one request for the line settings, and the answers to that
// come in a later read.
void NetworkDevice::checkNegotiation()
{
    if (phase != Phase::Negotiating)
        return;
    switch (codec->comPort()) {
    case TelnetCodec::ComPort::Pending: return;
    case TelnetCodec::ComPort::Refused: becomeOpen(); return;
    case TelnetCodec::ComPort::Accepted: break;
    }
    if (!settingsAsked) {
        settingsAsked = true;
        codec->requestLineSettings();
        flushProtocol();
        return;
    }
    const TelnetCodec::ServerState& srv = codec->server();
    // All five answers are needed. If the server leaves one out, the phase stays as it is and the
    // negotiation timer ends the wait.
    if (srv.baudRate && srv.dataSize && srv.parity && srv.stopSize && srv.flowControl)
        becomeOpen();
}

void NetworkDevice::becomeOpen()
{
    connectTimer.stop();
    negotiationTimer.stop();
    // Set before startLines() and noteLineNotices(), which rely on it: in any other phase
    // modemStatus() reports no lines and no notice is queued.
    phase = Phase::Open;
    // Takes what the server said during negotiation as the starting point, so that it isn't told
    // again as a change.
    if (codec)
        reported = codec->fromServer(applied);
    startLines();
    noteLineNotices(); // any that came while negotiating
    emit opened();
    // A slot of opened() may have closed the device, hence the second look at the phase. Data
    // decoded during negotiation has already left the socket, which won't signal it again, so it
    // is announced here.
    if (phase == Phase::Open && (receivedPos < received.size() || (socket && socket->bytesAvailable() > 0)))
        emit readyRead();
}

// Reports a failure but tears nothing down. The phase stays until close(), so after a lost
// connection the bytes still in the buffer can be read.
void NetworkDevice::fail(const QString& reason)
{
    connectTimer.stop();
    negotiationTimer.stop();
    if (phase == Phase::Closed || failureReported)
        return;
    // One report for each session: a socket error that follows a timeout, say, adds no second
    // lost().
    failureReported = true;
    // Reported from the event loop, after the socket's own signal has
    // returned, unless the device has been closed or reopened by then.
    const std::uint64_t s = session;
    QMetaObject::invokeMethod(
        this,
        [this, s, reason] {
            if (s != session || phase == Phase::Closed)
                return;
            lastError = reason;
            emit lost(reason);
        },
        Qt::QueuedConnection);
}

void NetworkDevice::pump()
{
    char buf[cPumpSize];
    // While negotiating, everything there is, so that no answer waits; once
    // open, until some data has come out (a read may hold only Telnet
    // commands) or the socket has nothing more.
    while (socket && (phase != Phase::Open || receivedPos == received.size())) {
        const qint64 n = socket->read(buf, cPumpSize);
        // Zero means nothing is there and a negative value an error; the error itself arrives
        // through onSocketError().
        if (n <= 0)
            break;
        // The buffer is emptied only when all of it has been read, so receivedPos keeps pointing
        // at unread data while negotiation appends more.
        if (receivedPos == received.size()) {
            received.clear();
            receivedPos = 0;
        }
        if (codec)
            codec->receive(buf, std::size_t(n), received);
        else
            received.append(buf, std::size_t(n));
        takenAt = transferTimeNow();
    }
    flushProtocol();
    // These three queue their signals, so no slot of theirs can close the device while read() is
    // still working on the buffer.
    noteServerChanges();
    noteLineChanges();
    noteLineNotices();
}

void NetworkDevice::noteLineNotices()
{
    if (!codec || phase != Phase::Open || lineNoticePending)
        return;
    const TelnetCodec::ServerState& srv = codec->server();
    // Counts are compared, not states, so a notification that repeats the same state is still
    // signalled. If 3 were told and the codec has 5, one signal stands for the two.
    if (srv.lineStateNotices == lineNoticesTold && srv.modemStateNotices == modemNoticesTold)
        return;
    tellLater(lineNoticePending, [this] {
        const std::uint64_t s = session;
        const TelnetCodec::ServerState& now = codec->server();
        // Both answers are worked out and both counts stored before the first signal. A slot may
        // close the device and destroy the codec that `now` refers to, so the session is checked
        // before `now` is used again.
        const bool line = now.lineStateNotices != lineNoticesTold;
        const bool modem = now.modemStateNotices != modemNoticesTold;
        lineNoticesTold = now.lineStateNotices;
        modemNoticesTold = now.modemStateNotices;
        if (line)
            emit lineStateChanged(*now.lineState);
        // A slot of the first may have closed the connection.
        if (modem && s == session && phase == Phase::Open)
            emit modemStateChanged(*now.modemState);
    });
}

void NetworkDevice::flushProtocol()
{
    // Goes to the socket directly, past the data held during a break; otherwise the command that
    // ends the break could not get out.
    if (codec && socket && codec->hasOutgoing()) {
        const std::string o = codec->takeOutgoing();
        socket->write(o.data(), qint64(o.size()));
    }
}

// The flag is captured by reference and used after this returns, so it has to be a member, not a
// local variable.
template <class Tell>
void NetworkDevice::tellLater(bool& pending, Tell tell)
{
    // Told from the event loop, not from inside the read that found it, and
    // only to the session it was found in.
    pending = true;
    const std::uint64_t s = session;
    QMetaObject::invokeMethod(
        this,
        [this, s, &pending, tell] {
            // Returns without touching the flag: drop() has reset it, and by now it may belong to
            // a newer session.
            if (s != session || phase != Phase::Open)
                return;
            // Cleared before tell(), so that a further change found by a slot that reads can be
            // queued again.
            pending = false;
            tell();
        },
        Qt::QueuedConnection);
}

void NetworkDevice::noteServerChanges()
{
    if (!codec || phase != Phase::Open)
        return;
    const PortSettings now = codec->fromServer(applied);
    if (now == reported || settingsNotifyPending)
        return;
    tellLater(settingsNotifyPending, [this] {
        // Compared afresh, since things may have moved on: a speed that went from 9600 to 19200
        // and back before this ran gives no signal.
        const PortSettings latest = codec->fromServer(applied);
        if (latest == reported)
            return;
        reported = latest;
        emit settingsChanged();
    });
}

int NetworkDevice::handle() const
{
    return phase == Phase::Open && socket ? int(socket->socketDescriptor()) : -1;
}

bool NetworkDevice::applySettings(const PortSettings& settings)
{
    if (phase != Phase::Open)
        return false;
    // Stored even for a raw port, where false follows, so that readSettings() gives back what was
    // last asked for.
    applied = settings;
    if (!codec) {
        lastError = QStringLiteral("a raw TCP port carries no line settings");
        return false;
    }
    if (settings.baudRate == 0 || settings.dataBits < 5 || settings.dataBits > 8) {
        lastError = QStringLiteral("no such line settings");
        return false;
    }
    if (!codec->sendLineSettings(settings)) {
        lastError = settingsNote();
        return false;
    }
    // Until the server answers, the settings are those asked for; an answer
    // that differs is told by settingsChanged().
    reported = codec->fromServer(applied);
    flushProtocol();
    return true;
}

bool NetworkDevice::readSettings(PortSettings& settings) const
{
    if (phase != Phase::Open)
        return false;
    settings = codec ? codec->fromServer(applied) : applied;
    return true;
}

QString NetworkDevice::settingsNote() const
{
    if (phase != Phase::Open)
        return {};
    if (!codec)
        return QStringLiteral("raw TCP: the line settings are the server's");
    switch (codec->comPort()) {
    case TelnetCodec::ComPort::Accepted: return {};
    case TelnetCodec::ComPort::Refused:
        return QStringLiteral("settings not applied: the server refused RFC 2217");
    // An open session still pending here was opened by the negotiation timer.
    case TelnetCodec::ComPort::Pending: break;
    }
    return QStringLiteral("settings not applied: no RFC 2217 answer from the server");
}

qint64 NetworkDevice::read(char* data, qint64 maxSize)
{
    if (phase != Phase::Open)
        return -1;
    if (maxSize <= 0)
        return 0;
    // Buffered data is handed out before the socket is touched again. A return of 0 means nothing
    // is there yet, -1 that the device isn't open.
    if (receivedPos == received.size()) {
        pump(); // which starts the buffer afresh
        if (receivedPos == received.size())
            return 0;
    }
    // With 10 bytes buffered, 4 of them read and room for 100, this copies 6; receivedPos is then
    // 10 and the next call pumps.
    const std::size_t n = std::min(std::size_t(maxSize), received.size() - receivedPos);
    std::memcpy(data, received.data() + receivedPos, n);
    receivedPos += n;
    return qint64(n);
}

bool NetworkDevice::write(const QByteArray& data)
{
    if (phase != Phase::Open || !socket) {
        lastError = QStringLiteral("the port is not open");
        return false;
    }
    if (data.isEmpty())
        return true;
    // True here means accepted, not sent: endBreak() writes the data once the break is over.
    if (breaking) {
        heldForBreak += data;
        return true;
    }
    qint64 n = 0;
    qint64 expected = data.size();
    if (codec) {
        std::string wire;
        codec->encode(data.constData(), std::size_t(data.size()), wire);
        // Telnet sends a data byte of 0xFF twice, so 3 bytes with one such among them make 4 on
        // the wire. The socket's count has to be compared with that, not with data.size().
        expected = qint64(wire.size());
        n = socket->write(wire.data(), expected);
    } else {
        n = socket->write(data);
    }
    if (n != expected) {
        lastError = socket->errorString();
        return false;
    }
    return true;
}

qint64 NetworkDevice::bytesToWrite() const
{
    // Data held for a break counts too, so a sender that paces itself by this number sees it as
    // unsent.
    return (socket ? socket->bytesToWrite() : 0) + heldForBreak.size();
}

const TelnetCodec* NetworkDevice::telnet() const
{
    return phase == Phase::Open ? codec.get() : nullptr;
}

std::optional<std::uint8_t> NetworkDevice::lineState() const
{
    // A non-null telnet() also means that codec is set, which makes the access to it valid.
    return telnet() ? codec->server().lineState : std::nullopt;
}

std::optional<std::uint8_t> NetworkDevice::modemState() const
{
    return telnet() ? codec->server().modemState : std::nullopt;
}

void NetworkDevice::startLines()
{
    if (!codec || codec->comPort() != TelnetCodec::ComPort::Accepted)
        return;
    // The server's kernel raised both lines as its port opened.
    linesAsked = lineDtr | lineRts;
    // Left low, both lines are switched off by command. Otherwise the server is asked for their
    // state, and until it answers linesAsked stands in for it.
    if (openLines == OpenLines::LeaveLow) {
        codec->sendControl(telnet::ctlDtrOff);
        codec->sendControl(telnet::ctlRtsOff);
        linesAsked = 0;
    } else {
        codec->sendControl(telnet::ctlRequestDtr);
        codec->sendControl(telnet::ctlRequestRts);
    }
    flushProtocol();
    // The starting point for modemChanged(): what is known at opening is not told as a change.
    linesTold = modemStatus();
}

ModemStatus NetworkDevice::modemStatus() const
{
    ModemStatus s;
    // The default status has linesSupported false, and setOutputLines() and sendBreak() refuse on
    // that; when it is true, the device is open and has a codec.
    if (phase != Phase::Open || !codec || codec->comPort() != TelnetCodec::ComPort::Accepted)
        return s;
    const TelnetCodec::ServerState& srv = codec->server();
    s.linesSupported = true;
    s.following = LineFollowing::Wait; // the server notifies
    if (srv.dtrOn.value_or((linesAsked & lineDtr) != 0))
        s.lines |= lineDtr;
    if (srv.rtsOn.value_or((linesAsked & lineRts) != 0))
        s.lines |= lineRts;
    // NOTIFY-MODEMSTATE: bit 7 carrier detect, 6 ring, 5 DSR, 4 CTS.
    const std::uint8_t m = srv.modemState.value_or(0);
    // A mask of 0xB0, for example, has bits 7, 5 and 4 set and gives DCD, DSR and CTS without RI.
    if (m & 0x10)
        s.lines |= lineCts;
    if (m & 0x20)
        s.lines |= lineDsr;
    if (m & 0x40)
        s.lines |= lineRi;
    if (m & 0x80)
        s.lines |= lineDcd;
    return s;
}

bool NetworkDevice::setOutputLines(unsigned lines, bool on)
{
    if (!modemStatus().linesSupported || (lines & cOutputLines) == 0)
        return false;
    if (lines & lineDtr)
        codec->sendControl(on ? telnet::ctlDtrOn : telnet::ctlDtrOff);
    if (lines & lineRts)
        codec->sendControl(on ? telnet::ctlRtsOn : telnet::ctlRtsOff);
    // Switching RTS off when both were asked for leaves DTR. Only the "on" side needs the mask, as
    // linesAsked holds no bits but those of the output lines.
    linesAsked = on ? linesAsked | (lines & cOutputLines) : linesAsked & ~lines;
    flushProtocol();
    // Where the server has not yet said how a line stands, the state asked for counts, so the
    // status may have changed already.
    noteLineChanges();
    return true;
}

bool NetworkDevice::sendBreak(int ms)
{
    // A second break is refused while one runs; it would restart the timer and stretch the first.
    if (!modemStatus().linesSupported || breaking || ms <= 0)
        return false;
    codec->sendControl(telnet::ctlBreakOn);
    flushProtocol();
    breaking = true;
    breakLength = ms;
    breakTimer.start(ms);
    return true;
}

void NetworkDevice::endBreak()
{
    if (!breaking || phase != Phase::Open || !codec)
        return;
    codec->sendControl(telnet::ctlBreakOff);
    flushProtocol();
    // Cleared before the held data is written, or write() would put it straight back. BREAK-OFF is
    // already in the socket's queue, so the data follows it.
    breaking = false;
    const QByteArray held = std::exchange(heldForBreak, QByteArray());
    if (!held.isEmpty())
        write(held);
    emit breakSent(breakLength);
}

void NetworkDevice::noteLineChanges()
{
    if (!codec || phase != Phase::Open || linesNotifyPending || modemStatus() == linesTold)
        return;
    // Several changes before the callback runs make one signal, and a line that dropped and came
    // back makes none.
    tellLater(linesNotifyPending, [this] {
        const ModemStatus now = modemStatus();
        if (now == linesTold)
            return;
        linesTold = now;
        emit modemChanged();
    });
}

} // namespace tarvel
