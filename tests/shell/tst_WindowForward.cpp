// A window brought forward (by a second start, or for its alarms) comes as
// the user left it: restored only when minimised, and maximised again if it
// was; never made a normal window.
#include "FrmVeskMonitor.h"
#include "SingleWindow.h"

#include <QTabWidget>
#include <QTest>

// Checks on real widgets which state a window is in once it has been brought to the front. A table
// pairs the state a window is left in with the one expected after SingleWindow::comeForward, which
// is tried on a plain QWidget. A separate test takes the whole TFormVeskMonitor through showAlarms
// and looks at both its tab page and its window state.
Q_DECLARE_METATYPE(Qt::WindowStates)

class tst_WindowForward : public QObject
{
    Q_OBJECT
private slots:
    void shouldComeForwardAsItWasLeft_data();
    void shouldComeForwardAsItWasLeft();
    void shouldShowTheAlarmsPageForTheNotification();
};

void tst_WindowForward::shouldComeForwardAsItWasLeft_data()
{
    QTest::addColumn<Qt::WindowStates>("left");
    QTest::addColumn<Qt::WindowStates>("shown");
    QTest::newRow("normal") << Qt::WindowStates(Qt::WindowNoState)
                            << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized)
                               << Qt::WindowStates(Qt::WindowMaximized);
    // Only the minimised bit is taken away: Minimized alone becomes NoState, while Minimized with
    // Maximized becomes Maximized.
    QTest::newRow("minimised") << Qt::WindowStates(Qt::WindowMinimized)
                               << Qt::WindowStates(Qt::WindowNoState);
    // What Windows reports for a maximised window the user minimised.
    QTest::newRow("minimised from maximised")
        << (Qt::WindowMinimized | Qt::WindowMaximized) << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen)
                                 << Qt::WindowStates(Qt::WindowFullScreen);
}

void tst_WindowForward::shouldComeForwardAsItWasLeft()
{
    QFETCH(Qt::WindowStates, left);
    QFETCH(Qt::WindowStates, shown);
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setWindowState(left);
    SingleWindow::comeForward(&window);
    // Whether the window system has made the window active by now is not what is tested, so that
    // bit is masked out and the other state bits are compared.
    QCOMPARE(window.windowState() & ~Qt::WindowActive, shown);
    QVERIFY(window.isVisible());
}

void tst_WindowForward::shouldShowTheAlarmsPageForTheNotification()
{
    TFormVeskMonitor window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *pages = window.findChild<QTabWidget *>("PageControl1");
    // Starting on another page, and checking that it did, means the comparison after showAlarms
    // can pass only if that call changed the page.
    pages->setCurrentIndex(0);
    QVERIFY(pages->currentWidget()->objectName() != "TabAlarms");
    window.setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);

    window.showAlarms();
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabAlarms"));
    QCOMPARE(window.windowState() & ~Qt::WindowActive, Qt::WindowStates(Qt::WindowMaximized));
}

QTEST_MAIN(tst_WindowForward)
#include "tst_WindowForward.moc"
