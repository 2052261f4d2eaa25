#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

// One window per cabinet and user: a window watching a port answers on a
// local socket of its user's named after that port, and a second start for
// the same port asks it to come forward instead of opening a copy of it
// (whose store and port would only be refused).
class SingleWindow : public QObject
{
    Q_OBJECT
public:
    explicit SingleWindow(QObject *parent = nullptr);
    ~SingleWindow() override;

    // Whether a window of this user already watches `port`; it is asked to
    // come forward, and true is returned.
    static bool bringForward(const QString &port);
    // From now on this window answers for `port` (a port of another device
    // chosen later moves it there).
    void answerFor(const QString &port, QWidget *window);

    // Brings `window` to the front as the user left it: restored only when
    // minimised, and then maximised again if it was.
    static void comeForward(QWidget *window);

    // The socket's name for a port: the user's, and the same for every name
    // of one device (a by-id link and the port it leads to).
    static QString socketName(const QString &port);

private:
    QLocalServer *m_server = nullptr;
};
