// Alarms as the user of the window meets them: raised on a real
// pseudo-terminal device, seen in the title, on the Alarms page and on the
// board, sent to the desktop's notification service (a stand-in on a session
// bus of the test's own), and the rules edited in the "Alarms" dialog.
#include "AlarmSettings.h"
#include "AlarmsDialog.h"
#include "ListeningMonitor.h"
#include "ModalBoxCloser.h"
#include "SessionBus.h"
#include "StandInNotifications.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <optional>

namespace
{
AlarmRules quickRules()
{
    AlarmRules rules;
    rules.delayMs = 300;
    rules.clearMs = 300;
    rules.silentOn = false;
    return rules;
}

QTreeWidget *alarmList(TFormVeskMonitor &window)
{
    return window.findChild<QTreeWidget *>("ListAlarms");
}

// Finds the tab through its page's index, so the order of the tabs does not matter.
QString alarmsTab(TFormVeskMonitor &window)
{
    auto *pages = window.findChild<QTabWidget *>("PageControl1");
    return pages->tabText(pages->indexOf(window.findChild<QWidget *>("TabAlarms")));
}
} // namespace

class tst_AlarmsInWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void shouldShowARaisedAlarmEverywhereUntilItClears();
    void shouldSayOnThePageThatNotificationsAreUnavailable();
    void shouldApplyAndSaveTheRulesOfTheDialog();
    void shouldRefuseABandWhoseLowIsNotBelowItsHigh();

private:
    QTemporaryDir m_config;
    // Optional because the bus is to start in initTestCase, after the settings folder is in the
    // environment, and not when the test object is constructed.
    std::optional<SessionBus> m_bus;
};

void tst_AlarmsInWindow::initTestCase()
{
    // Before the first QSettings and the first session bus of this process.
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    m_bus.emplace();
    QVERIFY(m_bus->isUp());
}

void tst_AlarmsInWindow::shouldShowARaisedAlarmEverywhereUntilItClears()
{
    // Must be set before this process first asks for its session bus, since the address is read
    // when that connection is made.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toLocal8Bit());
    QDBusConnection serviceSide = m_bus->connect("service");
    StandInNotifications service;
    QVERIFY(service.registerOn(serviceSide));

    ListeningMonitor monitor;
    auto &[device, window] = monitor;
    window.configureAlarms(quickRules());
    const QString title = window.windowTitle();
    auto *temp1 = window.findChild<BoardLabel *>("LblTemp1");
    // Takes the temperature in tenths, so "351" is 35.1. The report is repeated because the rules'
    // 300 ms outlast one 50 ms wait; it gives up after 100 tries, about five seconds, and the last
    // done() gives the result.
    const auto sendUntil = [&](const QByteArray &temp, const std::function<bool()> &done) {
        for (int i = 0; i < 100 && !done(); ++i) {
            device.write("LEVEL1: temp:" + temp + " humi: 600 Fan on\r\n");
            QTest::qWait(50);
        }
        return done();
    };

    QVERIFY(
        sendUntil("351", [&] { return window.session().alarms().tracker().raisedCount() == 1; }));
    QCOMPARE(window.windowTitle(), title + " - 1 alarm");
    QCOMPARE(alarmsTab(window), "Alarms (1)");
    QCOMPARE(alarmList(window)->topLevelItemCount(), 1);
    QCOMPARE(alarmList(window)->topLevelItem(0)->text(0), "LEVEL1 Temperature");
    QVERIFY(temp1->isAlarmed());
    QVERIFY(!window.findChild<BoardLabel *>("LblHumidity1")->isAlarmed());
    // The value on the page follows the readings while the alarm stays.
    window.show();
    window.findChild<QTabWidget *>("PageControl1")
        ->setCurrentWidget(window.findChild<QWidget *>("TabAlarms"));
    // 36.2 is still out of the band, so the alarm stays the same one and only its value changes.
    device.write("LEVEL1: temp:362 humi: 600 Fan on\r\n");
    QTRY_COMPARE(alarmList(window)->topLevelItem(0)->text(2), "36.2°C");

    QVERIFY(
        sendUntil("250", [&] { return window.session().alarms().tracker().raisedCount() == 0; }));
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(alarmsTab(window), "Alarms");
    QCOMPARE(alarmList(window)->topLevelItemCount(), 0);
    QVERIFY(!temp1->isAlarmed());
    // Two in all, one for the raise and one for the clear: the report of 36.2 sent none, and the
    // first summary keeps 35.1.
    QTRY_COMPARE(service.received().size(), 2);
    const QList<Notification> got = service.received();
    QCOMPARE(got[0].summary, "Alarm: LEVEL1 Temperature 35.1°C");
    QCOMPARE(got[1].summary, "Cleared: LEVEL1 Temperature");
    QCOMPARE(got[0].replaces, 0u);
    // The clear replaces the raise's notification instead of adding to it, which is why one is
    // shown after two were received.
    QCOMPARE(got[1].replaces, 41u);
    QVERIFY(window.findChild<QLabel *>("LblAlarmTrouble")->isHidden());
    // Closed, the window watches no more: its notification goes with it.
    QCOMPARE(service.shown().size(), 1);
    window.close();
    QCOMPARE(service.shown(), QList<uint>{});
    QDBusConnection::disconnectFromBus("service"); // the next test has no service
}

void tst_AlarmsInWindow::shouldSayOnThePageThatNotificationsAreUnavailable()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toLocal8Bit());
    ModalBoxCloser closer;
    ListeningMonitor monitor;
    auto &[device, window] = monitor;
    window.configureAlarms(quickRules());
    // This loop checks nothing itself: if no alarm is raised in 100 tries, the wait for the label
    // below fails.
    for (int i = 0; i < 100 && window.session().alarms().tracker().raisedCount() == 0; ++i) {
        device.write("LEVEL1: temp:351 humi: 600 Fan on\r\n");
        QTest::qWait(50);
    }
    auto *told = window.findChild<QLabel *>("LblAlarmTrouble");
    // isHidden() asks about the label's own state; isVisible() would also be false while its page
    // or window is not shown.
    QTRY_VERIFY(!told->isHidden());
    QVERIFY2(told->text().startsWith("Desktop notifications are unavailable: "),
             qPrintable(told->text()));
    QVERIFY(closer.texts.isEmpty()); // no box for it
}

void tst_AlarmsInWindow::shouldApplyAndSaveTheRulesOfTheDialog()
{
    TFormVeskMonitor window;
    window.configureAlarms(AlarmRules{});
    ModalBoxCloser closer;
    // Queued before the click, because click() does not return until the modal dialog is closed:
    // the lambda runs in the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<AlarmsDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->findChild<QDoubleSpinBox *>("EdtHighLblTemp1")->setValue(41.5);
        dialog->findChild<QCheckBox *>("ChbAlarmLblHumidity2")->setChecked(false);
        dialog->findChild<QDoubleSpinBox *>("EdtAlarmDelay")->setValue(90);
        dialog->findChild<QCheckBox *>("ChbAlarmSilent")->setChecked(false);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    window.findChild<QPushButton *>("BtnAlarmRules")->click();

    // Run on the rules in use and then on the saved ones. It covers the edited values, with 90
    // seconds becoming 90'000 ms, and some left alone, such as the low of 22.0.
    const auto check = [](const AlarmRules &rules) {
        const auto temp1 = boardfields::levelField(boardfields::LevelQuantity::Temperature, 1);
        const auto humi2 = boardfields::levelField(boardfields::LevelQuantity::Humidity, 2);
        QCOMPARE(rules.bands[temp1].band.high, 41.5);
        QCOMPARE(rules.bands[temp1].band.low, 22.0);
        QVERIFY(rules.bands[temp1].on);
        QVERIFY(!rules.bands[humi2].on);
        QCOMPARE(rules.delayMs, 90'000);
        QVERIFY(!rules.silentOn);
        QVERIFY(rules.lostOn);
    };
    check(window.session().alarms().tracker().rules());
    // A failed QCOMPARE in the lambda returns from the lambda only, so the test has to stop here
    // itself.
    if (QTest::currentTestFailed())
        return;
    check(alarmsettings::load());
    QCOMPARE(alarmsettings::path(), m_config.filePath("vesk-monitor/alarms.ini"));
    QVERIFY(closer.texts.isEmpty());
}

void tst_AlarmsInWindow::shouldRefuseABandWhoseLowIsNotBelowItsHigh()
{
    AlarmsDialog dialog(AlarmRules{});
    ModalBoxCloser closer;
    // Low and high are both 80: equal limits are refused too, not just reversed ones.
    dialog.findChild<QDoubleSpinBox *>("EdtLowLblHumidity3")->setValue(80);
    dialog.findChild<QDoubleSpinBox *>("EdtHighLblHumidity3")->setValue(80);
    dialog.show();
    dialog.accept();
    QCOMPARE(closer.texts,
             QStringList{"The band of LEVEL3 Humidity must have its low below its high."});
    QVERIFY(dialog.isVisible());
    // Rejected is also the result of a dialog that nobody has finished, so together with
    // isVisible() it shows that accept() was held back.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Switched off, its band no longer matters.
    dialog.findChild<QCheckBox *>("ChbAlarmLblHumidity3")->setChecked(false);
    dialog.accept();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Still the one box from the first try: the second accept() raised no complaint.
    QCOMPARE(closer.texts.size(), 1);
}

// Widgets need a QApplication, which the guiless main of the session tests does not create.
QTEST_MAIN(tst_AlarmsInWindow)
#include "tst_AlarmsInWindow.moc"
