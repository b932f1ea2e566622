#pragma once
// A serial port on another machine, behind the same device interface as a
// local one. The path is a network address (net_address.h):
//   tcp://host:port      the bytes as they are, both ways;
//   rfc2217://host:port  Telnet with BINARY both ways and COM-PORT-OPTION,
//                        which carries the line settings to the server and
//                        its answers back.
//
// Opening never blocks: open() checks the address and starts the host
// look-up; the device then connects (trying each address the name has) and,
// for rfc2217, negotiates. It emits opened() when it is ready, or lost() with
// the reason it is not: the host not found, the connection refused, no
// connection within the connect timeout (10 s). A connection that drops
// later is reported through lost() too, once.
//
// An rfc2217 device is open once the server has answered the COM-PORT
// option, and when it took it, its current line settings; a server that
// refuses the option (or doesn't answer within the negotiation timeout)
// leaves a plain Telnet session: data still flows, the settings can't be
// applied, and settingsNote() says so. Answers to applySettings() arrive
// later than it returns; settingsChanged() tells when readSettings() has
// them.
//
// Everything runs in the thread the device lives in, driven by its event loop.
#include "serial/net_address.h"
#include "serial/serial_device.h"
#include "serial/telnet_codec.h"

#include <QHostAddress>
#include <QList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

class QTcpSocket;

namespace tarvel {

class NetworkDevice final : public SerialDevice {
    Q_OBJECT
public:
    // Looks up `host` and calls `done` once, from the event loop, with its
    // addresses, or with none and the reason. `context` ends the look-up's
    // interest: once it is deleted, `done` is not called.
    using LookupDone = std::function<void(const QList<QHostAddress>& addresses, const QString& error)>;
    using HostLookup = std::function<void(const QString& host, QObject* context, LookupDone done)>;

    static constexpr int cConnectTimeoutMs = 10000;
    static constexpr int cNegotiationTimeoutMs = 3000;

    explicit NetworkDevice(QObject* parent = nullptr);
    ~NetworkDevice() override;

    // The system's resolver (QHostInfo) unless replaced here.
    void setHostLookup(HostLookup lookup) { lookupHost = std::move(lookup); }
    void setConnectTimeout(int ms) { connectTimeoutMs = ms; }
    void setNegotiationTimeout(int ms) { negotiationTimeoutMs = ms; }

    // False (with errorText()) only for an address that is not well formed;
    // otherwise the connection is under way, see above.
    bool open(const QString& path) override;
    // Drops the connection (or gives up the attempt) at once, with whatever
    // is still queued for it, and returns how many bytes that was; closed()
    // follows from the event loop.
    qint64 close() override;
    bool isOpen() const override { return phase == Phase::Open; }
    bool isClosing() const override { return closing; }
    int handle() const override;
    QString errorText() const override { return lastError; }

    // rfc2217 with the option accepted: sends the settings and returns true;
    // the server's answers follow (settingsChanged()). Otherwise false: the
    // settings can't reach the line.
    bool applySettings(const PortSettings& settings) override;
    // What the server said it runs with, field by field; where it has not
    // said (raw TCP, a refused option, no answer yet to the settings last
    // applied), the settings last applied, at first 9600 8N1.
    bool readSettings(PortSettings& settings) const override;
    QString settingsNote() const override;

    // Data bytes as the server sent them, Telnet commands taken out.
    qint64 read(char* data, qint64 maxSize) override;
    // When the bytes read() gave last were taken from the socket.
    TransferTime readTime() const override { return takenAt; }
    bool write(const QByteArray& data) override;
    qint64 bytesToWrite() const override;

    // The Telnet session of an open rfc2217 device (the server's line and
    // modem state, its control-line answers); null otherwise.
    const TelnetCodec* telnet() const;

    // RFC 2217 line-state and modem-state masks, as the server last notified
    // them (modem state: bit 7 carrier detect, 6 ring, 5 DSR, 4 CTS, 3-0
    // their changes; line state: bit 4 break, 3 framing, 2 parity, 1 overrun
    // error, 0 data ready, ...). Empty until the server has sent one, and
    // always for raw TCP and a refused option.
    std::optional<std::uint8_t> lineState() const;
    std::optional<std::uint8_t> modemState() const;

    // Control lines, where the server took COM-PORT-OPTION: DTR, RTS and the
    // break go to it by SET-CONTROL; DTR and RTS show as it answered (as
    // asked until it has), the input lines as its modem-state notifications
    // say. Raw TCP and a refused option have no lines. The server opened its
    // port when the connection came, and with it the kernel there raised DTR
    // and RTS; "leave low" lowers them once negotiated. No error counts
    // travel over RFC 2217.
    void setOpenLines(OpenLines how) override { openLines = how; }
    ModemStatus modemStatus() const override;
    bool setOutputLines(unsigned lines, bool on) override;
    // BREAK-ON, and BREAK-OFF `ms` later; data written meanwhile follows the
    // BREAK-OFF.
    bool sendBreak(int ms) override;

signals:
    // The server notified its line state or modem state (see above); one
    // signal may stand for several notifications that came in one read and
    // carries the last. Emitted from the event loop, only while open.
    void lineStateChanged(std::uint8_t state);
    void modemStateChanged(std::uint8_t state);

private:
    enum class Phase { Closed, Resolving, Connecting, Negotiating, Open };

    // Ends the connection and its attempt, without closed().
    qint64 drop();

    void startConnecting(const QList<QHostAddress>& addresses);
    void connectNext();
    // Lets the socket go, with nothing more heard from it.
    void discardSocket();
    void onConnected();
    void onSocketReadyRead();
    void onSocketError();
    void checkNegotiation();
    void becomeOpen();
    void fail(const QString& reason);
    void pump();
    void flushProtocol();
    // Runs `tell` from the event loop once, while this session is open;
    // `pending` is set until then.
    template <class Tell>
    void tellLater(bool& pending, Tell tell);
    void noteServerChanges();
    // The lines as negotiated: asked for what "on open" says.
    void startLines();
    void noteLineChanges();
    void endBreak();
    void noteLineNotices();

    HostLookup lookupHost;
    int connectTimeoutMs = cConnectTimeoutMs;
    int negotiationTimeoutMs = cNegotiationTimeoutMs;

    Phase phase = Phase::Closed;
    NetAddress address;
    QString lastError;
    std::uint64_t session = 0;
    bool failureReported = false;
    bool closing = false; // close() has been called, closed() not emitted yet
    QTcpSocket* socket = nullptr;
    std::unique_ptr<QObject> lookupContext;
    QList<QHostAddress> candidates;
    qsizetype nextCandidate = 0;
    QTimer connectTimer;
    QTimer negotiationTimer;

    std::unique_ptr<TelnetCodec> codec; // rfc2217 only
    bool settingsAsked = false;
    PortSettings applied = cDefaultPortSettings;
    PortSettings reported = cDefaultPortSettings;
    bool settingsNotifyPending = false;
    std::uint64_t lineNoticesTold = 0;  // notifications signalled so far
    std::uint64_t modemNoticesTold = 0;
    bool lineNoticePending = false;

    OpenLines openLines = OpenLines::Assert;
    unsigned linesAsked = 0;       // DTR and RTS as last set (ModemLine bits)
    ModemStatus linesTold;         // as modemChanged() last told it
    bool linesNotifyPending = false;
    QTimer breakTimer;
    int breakLength = 0;
    bool breaking = false;         // BREAK-ON sent, BREAK-OFF not yet
    QByteArray heldForBreak;       // written while breaking

    std::string received; // data bytes not yet read, from receivedPos on

    TransferTime takenAt; // when `received` was taken from the socket
    std::size_t receivedPos = 0;
};

} // namespace tarvel
