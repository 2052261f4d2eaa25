#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>

// The desktop's notifications as the program uses them: one notification of
// its own at most, which each show replaces. Shows never wait; their answer
// comes as answered() (after failed() if it went wrong).
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    struct Notification {
        QString summary;
        QString body;          // plain text
        bool critical = false; // an alarm raised, rather than news
        bool stays = false;    // on screen until replaced or withdrawn
    };

    // The longest summary and body the desktop shows whole, in UTF-16 code
    // units (0: no limit); beyond them it cuts wherever the limit falls.
    struct Limits {
        int summary = 0;
        int body = 0;
    };

    using QObject::QObject;

    // Offers `notification` in place of the one shown. False when it cannot
    // be offered at all (failed() has said why); then nothing is pending.
    virtual bool show(const Notification &notification) = 0;
    // Whether a show is still waiting for its answer.
    virtual bool isPending() const = 0;
    // Takes the notification off the screen, waiting for the desktop at most
    // until `deadline`; no answer of an earlier show comes after it.
    virtual void withdraw(QDeadlineTimer deadline) = 0;

    virtual Limits limits() const { return {}; }
    // Whether a notification that stays is kept on screen until withdrawn;
    // one the desktop lets go of after a while must be offered again.
    virtual bool keepsOnScreen() const { return true; }

signals:
    void answered();
    void failed(const QString &why);
    // The user clicked the notification (or the program's icon beside it) to
    // see what it is about.
    void opened();
};

// The desktop's own notifications on this system.
std::unique_ptr<DesktopNotifier> createDesktopNotifier();
