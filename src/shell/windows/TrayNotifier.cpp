// On Windows the desktop's notifications come from an icon in the
// notification area (the tray): its balloon is the one notification the
// program has, and a new one replaces it. Windows answers nothing about a
// balloon once it is given, so a show is answered as soon as it is made.
//
// Since Vista a balloon's time-out is not used: the system shows it for the
// seconds the user's accessibility setting says, then keeps it in the action
// centre. A balloon never stays, so raised alarms are offered again
// (keepsOnScreen). NOTIFYICONDATA holds a title of 63 characters and a text
// of 255, cut wherever they end: the notifier keeps within them.
#include "DesktopNotifier.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace
{
class TrayNotifier : public DesktopNotifier
{
public:
    bool show(const Notification &notification) override
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            emit failed(QStringLiteral("This desktop has no notification area."));
            return false;
        }
        if (!m_icon) {
            m_icon = new QSystemTrayIcon(QApplication::windowIcon(), this);
            m_icon->setToolTip(QApplication::applicationName());
            // A click on the balloon, or on the icon that stays beside the
            // clock once the balloon is gone, is to see the alarms.
            connect(m_icon, &QSystemTrayIcon::messageClicked, this, &DesktopNotifier::opened);
            connect(m_icon, &QSystemTrayIcon::activated, this,
                    [this](QSystemTrayIcon::ActivationReason reason) {
                        if (reason == QSystemTrayIcon::Trigger ||
                            reason == QSystemTrayIcon::DoubleClick)
                            emit opened();
                    });
        }
        m_icon->show();
        m_icon->showMessage(notification.summary, notification.body,
                            notification.critical ? QSystemTrayIcon::Critical
                                                  : QSystemTrayIcon::Information);
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            if (!m_pending)
                return; // withdrawn meanwhile: no answer after that
            m_pending = false;
            emit answered();
        });
        return true;
    }

    bool isPending() const override { return m_pending; }

    // Hiding the icon takes its balloon with it.
    void withdraw(QDeadlineTimer) override
    {
        m_pending = false;
        if (m_icon)
            m_icon->hide();
    }

    // szInfoTitle[64] and szInfo[256], each with its terminator.
    Limits limits() const override { return {63, 255}; }
    bool keepsOnScreen() const override { return false; }

private:
    QSystemTrayIcon *m_icon = nullptr;
    bool m_pending = false;
};
} // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier()
{
    return std::make_unique<TrayNotifier>();
}
