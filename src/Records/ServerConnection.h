#pragma once

// One connection to the records server, every wait bounded: the connection and each
// statement run with libpq's nonblocking calls and a poll that ends at a deadline, or
// at once when the stop descriptor becomes readable (another thread ends the work).

#include "Records/ServerAddress.h"
#include "Records/StationRecord.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace records {

// A failure on the way to or at the server. The text names the server (never the
// password); the SQLSTATE of a statement the server refused, empty when it never
// answered.
class ServerError : public RecordStoreError {
public:
    ServerError(const std::string& text, std::string sqlState = {})
        : RecordStoreError(text), m_sqlState(std::move(sqlState))
    {
    }
    // The server refused the data of one record (SQLSTATE class 22 or 23): sending it
    // again would fail again.
    bool RefusesData() const
    {
        return m_sqlState.size() == 5 &&
               (m_sqlState.compare(0, 2, "22") == 0 || m_sqlState.compare(0, 2, "23") == 0);
    }

private:
    std::string m_sqlState;
};

class ServerConnection {
public:
    using Clock = std::chrono::steady_clock;
    using Row = std::vector<std::optional<std::string>>;

    explicit ServerConnection(ServerAddress address, int stopFd = -1);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    const ServerAddress& Address() const { return m_address; }
    // Connects, giving up at the deadline. Throws ServerError.
    void Connect(Clock::time_point deadline);
    bool Connected() const { return m_conn != nullptr; }
    // Runs one statement with its parameters ($1, $2, ...; nothing is NULL) and returns
    // its rows as text; without parameters the text may hold several statements. Throws ServerError; a
    // failure that leaves the connection unusable closes it.
    std::vector<Row> Exec(const std::string& sql, const std::vector<std::optional<std::string>>& parameters,
                          Clock::time_point deadline);
    void Close() noexcept;

private:
    void Wait(bool forWrite, Clock::time_point deadline, const char* what);
    [[noreturn]] void Fail(const std::string& what, const std::string& sqlState = {});
    // The connection is of no more use: closes it and fails with what, then libpq's message.
    [[noreturn]] void Broken(const std::string& what);

    ServerAddress m_address;
    int m_stopFd;
    pg_conn* m_conn = nullptr;
};

} // namespace records
