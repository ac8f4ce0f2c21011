/*
 * A libpq connection driven without blocking, so that each wait for the network goes through Wait
 * and obeys a deadline and the stop descriptor. Connect must succeed before Exec. Failures leave
 * as a ServerError thrown by Fail, with the password masked. After a time-out, a stop or a broken
 * connection the connection is closed first, because an answer may still be under way on it; an
 * error in a statement alone leaves it open for the next one.
 */
#include "Records/ServerConnection.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace records {

namespace {

// Makes one line of a message: "a\n\tb\n" becomes "a b". Null gives an empty text.
std::string Trimmed(const char* text)
{
    std::string t = text ? text : "";
    while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
        t.pop_back();
    // libpq's messages for one failed host run over several lines, indented with tabs
    std::string line;
    for (char c : t) {
        if (c == '\n' || c == '\t' || c == '\r')
            c = ' ';
        if (c == ' ' && !line.empty() && line.back() == ' ')
            continue;
        line += c;
    }
    return line;
}

} // namespace

// A negative stopFd means no stop signal. The descriptor stays the caller's: Close does not touch
// it, and it must outlive this object's waits.
ServerConnection::ServerConnection(ServerAddress address, int stopFd)
    : m_address(std::move(address)), m_stopFd(stopFd)
{
}

ServerConnection::~ServerConnection()
{
    Close();
}

// May be called repeatedly; the null pointer is what tells Exec that there is no connection.
void ServerConnection::Close() noexcept
{
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

// Does not return. The callers rely on that and have no return of their own after it.
void ServerConnection::Fail(const std::string& what, const std::string& sqlState)
{
    throw ServerError(m_address.Mask("records server " + m_address.Shown() + ": " + what), sqlState);
}

void ServerConnection::Broken(const std::string& what)
{
    // libpq's message is freed with the connection: taken first.
    const std::string error = Trimmed(PQerrorMessage(m_conn));
    Close();
    Fail(what + ": " + error);
}

// Returns once the socket is ready or in error. A hang-up also makes poll return above zero, and
// the libpq call that follows then reports it.
void ServerConnection::Wait(bool forWrite, Clock::time_point deadline, const char* what)
{
    for (;;) {
        // Worked out anew on each pass, so signals do not prolong the wait. Less than a
        // millisecond rounds to 0 and counts as expired; a negative value must not reach poll,
        // which would wait forever.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            Close();
            Fail(std::string("no answer in time (") + what + ")");
        }
        // The socket is asked for each time, as libpq may change it while connecting. Waiting to
        // write also watches for input, because a server that cannot deliver its output may stop
        // reading ours.
        pollfd fds[2] = {{PQsocket(m_conn), short(forWrite ? POLLOUT | POLLIN : POLLIN), 0},
                         {m_stopFd, POLLIN, 0}};
        const int n = ::poll(fds, m_stopFd >= 0 ? 2 : 1, int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Close();
            Fail(std::string("cannot wait for the server: ") + std::strerror(errno));
        }
        // Looked at before the socket, so a stop wins when both are ready.
        if (m_stopFd >= 0 && (fds[1].revents & POLLIN)) {
            Close();
            Fail(std::string("stopped while waiting (") + what + ")");
        }
        if (n > 0)
            return;
    }
}

void ServerConnection::Connect(Clock::time_point deadline)
{
    Close();
    // The pointers borrow from m_address's strings; libpq needs both arrays closed by a null.
    std::vector<const char*> keywords, values;
    for (const auto& [k, v] : m_address.Parameters()) {
        keywords.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    m_conn = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (!m_conn)
        Fail("cannot connect: out of memory");
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        Broken("cannot connect");
    }
    for (;;) {
        const PostgresPollingStatusType state = PQconnectPoll(m_conn);
        if (state == PGRES_POLLING_OK)
            break;
        if (state == PGRES_POLLING_FAILED) {
            Broken("cannot connect");
        }
        Wait(state == PGRES_POLLING_WRITING, deadline, "connecting");
    }
    // The server's notices ("... already exists, skipping") are no business of the user's.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    // Without this a large statement could block inside PQsendQuery, out of reach of the deadline.
    if (PQsetnonblocking(m_conn, 1) != 0) {
        Broken("cannot use the connection");
    }
}

std::vector<ServerConnection::Row>
ServerConnection::Exec(const std::string& sql, const std::vector<std::optional<std::string>>& parameters,
                       Clock::time_point deadline)
{
    if (!m_conn)
        Fail("not connected");
    std::vector<const char*> values;
    // A missing value goes as a null pointer, which is SQL NULL and not an empty text.
    for (const auto& p : parameters)
        values.push_back(p ? p->c_str() : nullptr);
    // Without parameters through the simple protocol, which also takes several statements.
    const int sent = values.empty() ? PQsendQuery(m_conn, sql.c_str())
                                    : PQsendQueryParams(m_conn, sql.c_str(), int(values.size()), nullptr,
                                                        values.data(), nullptr, nullptr, 0);
    if (!sent) {
        Broken("cannot send a statement");
    }
    // PQflush gives 1 while data is left. Reading in between keeps the two sides from waiting for
    // each other with full buffers.
    for (;;) {
        const int flushed = PQflush(m_conn);
        if (flushed == 0)
            break;
        if (flushed < 0) {
            Broken("cannot send a statement");
        }
        Wait(true, deadline, "sending");
        if (!PQconsumeInput(m_conn)) {
            Broken("the connection broke");
        }
    }
    std::vector<Row> rows;
    std::string error, sqlState;
    // Results are fetched until null, even after an error, or the next statement could not be
    // sent. With several statements their rows end up in one list, and the first error is the one
    // kept.
    for (;;) {
        // PQgetResult would block while libpq is busy, so input is awaited here under the
        // deadline.
        while (PQisBusy(m_conn)) {
            Wait(false, deadline, "waiting for the answer");
            if (!PQconsumeInput(m_conn)) {
                Broken("the connection broke");
            }
        }
        PGresult* result = PQgetResult(m_conn);
        if (!result)
            break;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK) {
            for (int r = 0; r < PQntuples(result); ++r) {
                Row row;
                for (int c = 0; c < PQnfields(result); ++c)
                    row.push_back(PQgetisnull(result, r, c)
                                      ? std::nullopt
                                      : std::optional<std::string>(PQgetvalue(result, r, c)));
                rows.push_back(std::move(row));
            }
        } else if (status != PGRES_COMMAND_OK && error.empty()) {
            error = Trimmed(PQresultErrorMessage(result));
            // Errors libpq raises itself carry no SQLSTATE, which leaves it empty.
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            sqlState = state ? state : "";
            if (error.empty())
                error = PQresStatus(status);
        }
        PQclear(result);
    }
    // A server that ends the session can send its reason first; that reason and its SQLSTATE are
    // preferred to libpq's general message.
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        const std::string broke = error.empty() ? Trimmed(PQerrorMessage(m_conn)) : error;
        Close();
        Fail("the connection broke: " + broke, sqlState);
    }
    if (!error.empty())
        Fail(error, sqlState);
    return rows;
}

} // namespace records
