#include "SingleWindow.h"

#include "Foreground.h"
#include "PortFinder.h"
#include "UserServer.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace
{
constexpr int AnswerMs = 2000;
const QByteArray Forward = "forward\n";
} // namespace

SingleWindow::SingleWindow(QObject *parent) : QObject(parent) {}

SingleWindow::~SingleWindow() = default;

QString SingleWindow::socketName(const QString &port)
{
    const QString device = PortFinder::devicePath(port);
    const QString resolved = QFileInfo(device).canonicalFilePath();
    const QByteArray key =
        QCryptographicHash::hash((resolved.isEmpty() ? device : resolved).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    // The user's alone, whoever else runs a window for the same device.
    return userserver::name(QString::fromLatin1(key));
}

bool SingleWindow::bringForward(const QString &port)
{
    // Only a window of this user is asked: a socket another user made under
    // the name in a shared folder must not turn this start away.
    const QString name = socketName(port);
    if (!userserver::isOwn(name))
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(AnswerMs))
        return false;
    // The right to the foreground is this start's, which the user just made:
    // handed over before the window is asked, or it could only flash.
    foreground::allowServer(socket);
    socket.write(Forward);
    socket.waitForBytesWritten(AnswerMs);
    // The answer says it was heard; a window that hangs does not keep this
    // start waiting longer.
    socket.waitForReadyRead(AnswerMs);
    return true;
}

void SingleWindow::answerFor(const QString &port, QWidget *window)
{
    const QString name = socketName(port);
    if (m_server && m_server->fullServerName() == name)
        return;
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // One left by a window that was killed answers nobody: it goes.
    if (!m_server->listen(name)) {
        QLocalServer::removeServer(name);
        if (!m_server->listen(name))
            return; // a window all the same, only not found by the next start
    }
    connect(m_server, &QLocalServer::newConnection, this, [this, window] {
        while (QLocalSocket *asking = m_server->nextPendingConnection()) {
            connect(asking, &QLocalSocket::disconnected, asking, &QObject::deleteLater);
            connect(asking, &QLocalSocket::readyRead, asking, [asking, window] {
                if (!asking->readAll().contains('\n'))
                    return;
                comeForward(window);
                asking->write("ok\n");
                asking->flush();
                qInfo("Brought forward by a second start for the same port.");
            });
        }
    });
}

void SingleWindow::comeForward(QWidget *window)
{
    // A minimised window keeps its other state: a maximised one is shown
    // maximised again, and one on screen keeps its size.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
