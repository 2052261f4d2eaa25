// What Wine can show of the desktop on Windows: a second start learns the
// first window's process from the pipe it asks it over, to hand it the
// right to the foreground. (That Windows then lets that process come to the
// front, Wine does not enforce; see AllowSetForegroundWindow.)
#include "Foreground.h"
#include "UserServer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <windows.h>

class tst_WindowsDesktop : public QObject
{
    Q_OBJECT
private slots:
    void shouldHandTheForegroundToTheProcessThatAnswers();
};

void tst_WindowsDesktop::shouldHandTheForegroundToTheProcessThatAnswers()
{
    const QString name = userserver::name(QStringLiteral("foreground-test"));
    QLocalSocket unconnected;
    QCOMPARE(foreground::allowServer(unconnected), 0); // nobody to hand it to

    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY2(server.listen(name), qPrintable(server.errorString()));
    QLocalSocket asking;
    asking.connectToServer(name);
    QVERIFY(asking.waitForConnected(5000));
    // The window's process here is the test's own.
    QCOMPARE(foreground::allowServer(asking), qint64(GetCurrentProcessId()));
}

QTEST_GUILESS_MAIN(tst_WindowsDesktop)
#include "tst_WindowsDesktop.moc"
