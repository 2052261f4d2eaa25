#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

// Closes every modal message box the code under test opens, as a user
// pressing OK would, and keeps what each one said.
class ModalBoxCloser : public QObject
{
public:
    explicit ModalBoxCloser(int delayMs = 0) : m_delayMs(delayMs)
    {
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, &ModalBoxCloser::poll);
        m_timer.start();
    }

    QStringList texts;
    bool allPlainText = true;        // device text must never be read as markup
    std::function<void()> whileOpen; // runs once per box, before it is closed

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == m_closing)
            return;
        m_closing = box;
        texts.append(box->text());
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        allPlainText = allPlainText && label && label->textFormat() == Qt::PlainText;
        if (whileOpen)
            whileOpen();
        QTimer::singleShot(m_delayMs, box, [box] { box->button(QMessageBox::Ok)->click(); });
    }

    QTimer m_timer;
    int m_delayMs;
    QPointer<QMessageBox> m_closing;
};
