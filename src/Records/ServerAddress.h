#pragma once

// The records server of a line: a PostgreSQL connection string ("host=db1 dbname=tovik
// user=station") or URI ("postgresql://station@db1/tovik"), as the setting "Records URL"
// under [General] or --records gives it. The password comes from ~/.pgpass or the string
// itself; it is never shown: Shown() leaves it out and Mask() takes it out of any text.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace records {

class ServerAddress {
public:
    // Checks the text as libpq reads it; nothing, with the reason in error (which never
    // holds the password), when it cannot be read.
    static std::optional<ServerAddress> Parse(const std::string& text, std::string& error);

    // The keywords and values libpq connects with (the user's, then ours).
    const std::vector<std::pair<std::string, std::string>>& Parameters() const { return m_parameters; }
    // "postgresql://user@host:port/dbname" without the password, for messages.
    const std::string& Shown() const { return m_shown; }
    // The text with the password (as given and as decoded) replaced by "***".
    std::string Mask(const std::string& text) const;
    // Overwrites each occurrence of the password in the text with 'x', in place (the
    // program's own arguments, which the process list shows).
    void Overwrite(char* text) const;
    // Seconds a connection may take: the string's connect_timeout, else kConnectSeconds.
    int ConnectSeconds() const { return m_connectSeconds; }

    static constexpr int kConnectSeconds = 3;
    // The server ends any statement of ours that runs longer (statement_timeout).
    static constexpr int kStatementSeconds = 5;

private:
    std::vector<std::pair<std::string, std::string>> m_parameters;
    std::vector<std::string> m_secrets; // the password in its forms, longest first
    std::string m_shown;
    int m_connectSeconds = kConnectSeconds;
};

} // namespace records
