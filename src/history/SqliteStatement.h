/*
 * Wraps a prepared SQLite statement from its SQL text to its finalizing. Values are bound by
 * position, step() moves to the next row, and the column readers then look at that row. Bound
 * positions count from 1, result columns from 0. A statement has to go before its connection is
 * closed.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QtNumeric>

#include <sqlite3.h>

// A prepared statement that finalizes itself.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        // A failure does not throw: the statement stays null, operator bool tells, and the reason
        // can be asked of the connection. Finalizing null does nothing.
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return m_statement != nullptr; }
    sqlite3_stmt *get() const { return m_statement; }
    Statement &bind(int column, qint64 value)
    {
        sqlite3_bind_int64(m_statement, column, value);
        return *this;
    }
    Statement &bindReal(int column, double value)
    {
        // NaN would be stored as NULL, which reads back as NaN as well
        sqlite3_bind_double(m_statement, column, value);
        return *this;
    }
    Statement &bind(int column, const QByteArray &blob)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so `blob` may go right after this call.
        sqlite3_bind_blob64(m_statement, column, blob.constData(), sqlite3_uint64(blob.size()),
                            SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(m_statement); }
    // Bound values survive a reset; only those that change need binding again.
    void reset() { sqlite3_reset(m_statement); }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool isNull(int column) const
    {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }
    double real(int column) const
    {
        // SQLite itself would read NULL as 0.0, which could pass for a reading.
        return isNull(column) ? qQNaN() : sqlite3_column_double(m_statement, column);
    }
    QByteArrayView blob(int column) const
    {
        // A view into SQLite's own memory, good only until the next step, reset or finalizing.
        return QByteArrayView(static_cast<const char *>(sqlite3_column_blob(m_statement, column)),
                              sqlite3_column_bytes(m_statement, column));
    }
    QString text(int column) const
    {
        return QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)));
    }

private:
    sqlite3_stmt *m_statement = nullptr;
};
