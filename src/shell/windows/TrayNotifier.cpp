// On Windows the desktop's notifications come from an icon in the
// notification area (the tray): its message is the one notification the
// program has, and a new one replaces it. Windows answers nothing about a
// message once it is given, so a show is answered as soon as it is made.
#include "DesktopNotifier.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace
{
constexpr int NewsMs = 10000; // how long news stays; Windows may shorten it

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
        }
        m_icon->show();
        m_icon->showMessage(notification.summary, notification.body,
                            notification.critical ? QSystemTrayIcon::Critical
                                                  : QSystemTrayIcon::Information,
                            notification.stays ? 0 : NewsMs);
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

    // Hiding the icon takes its message with it.
    void withdraw(QDeadlineTimer) override
    {
        m_pending = false;
        if (m_icon)
            m_icon->hide();
    }

private:
    QSystemTrayIcon *m_icon = nullptr;
    bool m_pending = false;
};
} // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier()
{
    return std::make_unique<TrayNotifier>();
}
