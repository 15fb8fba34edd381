#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sqlite3.h>

// A prepared statement, finalized when it goes; prepared() is SQLite's result of preparing it.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* database, const char* sql)
    {
        m_result = sqlite3_prepare_v2(database, sql, -1, &m_statement, nullptr);
    }
    ~SqliteStatement() { sqlite3_finalize(m_statement); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    int prepared() const { return m_result; }
    sqlite3_stmt* get() const { return m_statement; }
    // The next row: SQLITE_ROW, SQLITE_DONE, or the failure.
    int step() { return sqlite3_step(m_statement); }
    int run()
    {
        const int result = sqlite3_step(m_statement);
        sqlite3_reset(m_statement);
        return result == SQLITE_DONE ? SQLITE_OK : result;
    }
    SqliteStatement& bind(int index, qint64 value)
    {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    SqliteStatement& bindNull(int index)
    {
        sqlite3_bind_null(m_statement, index);
        return *this;
    }
    SqliteStatement& bind(int index, const QByteArray& bytes, bool blob = false)
    {
        if (blob)
            sqlite3_bind_blob64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                SQLITE_TRANSIENT);
        else
            sqlite3_bind_text64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                SQLITE_TRANSIENT, SQLITE_UTF8);
        return *this;
    }
    QByteArray bytes(int column) const
    {
        const char* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        return QByteArray(data, sqlite3_column_bytes(m_statement, column));
    }
    bool isNull(int column) const
    {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_result = SQLITE_OK;
};
