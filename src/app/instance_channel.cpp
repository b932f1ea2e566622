/*
 * Passes a command line from one process to another over a local socket. InstanceServer reads one
 * line from a connection, emits requested() with the decoded arguments, then answers and
 * disconnects. sendToRunningInstance() is the blocking counterpart: it connects, sends the line
 * and waits for the answer, all under one deadline. Both sides take the path from
 * instanceSocketPath(), so they meet only when given the same folder.
 */
#include "instance_channel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace tarvel {

namespace {

// One request is one line: the arguments as a JSON array of strings. The
// answer is the line "ok".
constexpr qint64 cMaxRequest = 64 * 1024;
const QByteArray cAnswer = QByteArrayLiteral("ok\n");

} // namespace

QString instanceSocketPath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("TARVEL.socket"));
}

InstanceServer::InstanceServer(const QString& folder, QObject* parent) : QObject(parent)
{
    if (folder.isEmpty()) {
        why = QStringLiteral("no runtime folder is known");
        return;
    }
    const QString path = instanceSocketPath(folder);
    // listen() fails when a socket file already exists at the path. Removing it would also cut off
    // an instance still listening there, hence the need to hold the lock first.
    QLocalServer::removeServer(path);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        why = path + QStringLiteral(": ") + server->errorString();
        delete server;
        server = nullptr;
        return;
    }
    connect(server, &QLocalServer::newConnection, this, &InstanceServer::takeConnection);
}

bool InstanceServer::isListening() const { return server && server->isListening(); }

void InstanceServer::takeConnection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            // readyRead can come with only part of a line. The part stays buffered until the
            // newline arrives, unless it outgrows 64 KiB.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > cMaxRequest)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(cMaxRequest);
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            QStringList arguments;
            for (const QJsonValue& v : doc.array())
                arguments << v.toString();
            // A refused request gets no answer line; the sender's wait ends when the connection
            // drops.
            if (!doc.isArray() || arguments.isEmpty()) {
                socket->abort();
                return;
            }
            emit requested(arguments);
            socket->write(cAnswer);
            socket->disconnectFromServer();
        });
    }
}

QString sendToRunningInstance(const QString& folder, const QStringList& arguments, int timeoutMs)
{
    const QString path = instanceSocketPath(folder);
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The instance that holds the lock may be starting still and not
    // listen yet: try again until the time is up.
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return path + QStringLiteral(": ") + socket.errorString();
        QThread::msleep(50);
    }
    QJsonArray list;
    for (const QString& a : arguments)
        list.append(a);
    // Compact JSON escapes a line break inside an argument, so the only raw newline is the one
    // that ends the request.
    socket.write(QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n');
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        // Time spent connecting counts too: after 1200 of 5000 ms, 3800 are left for the answer.
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 0))))
            return QStringLiteral("the running instance did not answer: ") + socket.errorString();
        answer += socket.readAll();
    }
    if (answer != cAnswer)
        return QStringLiteral("the running instance refused the request");
    return {};
}

} // namespace tarvel
