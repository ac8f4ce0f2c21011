#include "Records/ServerAddress.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace records {

namespace {

// The password of a URI as it is written: between "user:" and "@" of the authority.
std::string UriPassword(const std::string& text)
{
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return {};
    const size_t start = scheme + 3;
    const size_t end = text.find_first_of("/?", start);
    const std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at == std::string::npos)
        return {};
    const size_t colon = authority.find(':');
    if (colon == std::string::npos || colon > at)
        return {};
    return authority.substr(colon + 1, at - colon - 1);
}

// libpq's complaint about a string it cannot read quotes pieces of it, which may be the
// password: every quoted piece that is part of the string is shown as "***".
std::string MaskQuotedPieces(const std::string& message, const std::string& text)
{
    std::string masked;
    size_t at = 0;
    for (;;) {
        const size_t open = message.find('"', at);
        if (open == std::string::npos)
            break;
        const size_t close = message.find('"', open + 1);
        if (close == std::string::npos)
            break;
        const std::string piece = message.substr(open + 1, close - open - 1);
        masked += message.substr(at, open - at + 1);
        masked += !piece.empty() && text.find(piece) != std::string::npos ? "***" : piece;
        masked += '"';
        at = close + 1;
    }
    masked += message.substr(at);
    while (!masked.empty() && (masked.back() == '\n' || masked.back() == ' '))
        masked.pop_back();
    return masked;
}

} // namespace

std::optional<ServerAddress> ServerAddress::Parse(const std::string& text, std::string& error)
{
    if (text.find_first_not_of(" \t") == std::string::npos) {
        error = "the connection string is empty";
        return std::nullopt;
    }
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &parseError);
    if (!options) {
        error = parseError ? "cannot read the connection string: " + MaskQuotedPieces(parseError, text)
                           : std::string("cannot read the connection string (out of memory)");
        PQfreemem(parseError);
        return std::nullopt;
    }
    ServerAddress address;
    std::string user, host, port, dbname, userOptions;
    bool timeoutGiven = false;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val || !*o->val)
            continue;
        const std::string keyword = o->keyword;
        const std::string value = o->val;
        if (keyword == "password" || keyword == "sslpassword")
            address.m_secrets.push_back(value);
        if (keyword == "user")
            user = value;
        else if (keyword == "host" || (keyword == "hostaddr" && host.empty()))
            host = value;
        else if (keyword == "port")
            port = value;
        else if (keyword == "dbname")
            dbname = value;
        if (keyword == "options") {
            userOptions = value;
            continue;
        }
        if (keyword == "connect_timeout") {
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            if (*end || seconds < 1 || seconds > 3600) {
                PQconninfoFree(options);
                error = "connect_timeout must be 1 to 3600 seconds, not \"" + value + "\"";
                return std::nullopt;
            }
            address.m_connectSeconds = int(seconds);
            timeoutGiven = true;
        }
        if (keyword == "client_encoding" || keyword == "fallback_application_name")
            continue;
        address.m_parameters.emplace_back(keyword, value);
    }
    PQconninfoFree(options);
    if (const std::string raw = UriPassword(text); !raw.empty())
        address.m_secrets.push_back(raw);
    std::sort(address.m_secrets.begin(), address.m_secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    // Texts travel as UTF-8 whatever the server's default; the server ends a statement of
    // ours that hangs, and a transaction left open by a program that went away.
    address.m_parameters.emplace_back("client_encoding", "UTF8");
    address.m_parameters.emplace_back("fallback_application_name", "toviktool");
    address.m_parameters.emplace_back(
        "options", (userOptions.empty() ? "" : userOptions + " ") + "-c statement_timeout=" +
                       std::to_string(kStatementSeconds * 1000) + " -c idle_in_transaction_session_timeout=" +
                       std::to_string(kStatementSeconds * 2000));
    if (!timeoutGiven)
        address.m_parameters.emplace_back("connect_timeout", std::to_string(kConnectSeconds));

    address.m_shown = "postgresql://" + (user.empty() ? "" : user + "@") + (host.empty() ? "(local socket)" : host) +
                      (port.empty() ? "" : ":" + port) + "/" + dbname;
    address.m_shown = address.Mask(address.m_shown);
    return address;
}

std::string ServerAddress::Mask(const std::string& text) const
{
    std::string masked = text;
    for (const std::string& secret : m_secrets) {
        if (secret.empty())
            continue;
        for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 3))
            masked.replace(at, secret.size(), "***");
    }
    return masked;
}

void ServerAddress::Overwrite(char* text) const
{
    if (!text)
        return;
    for (const std::string& secret : m_secrets) {
        if (secret.empty())
            continue;
        for (char* at = std::strstr(text, secret.c_str()); at; at = std::strstr(at + secret.size(), secret.c_str()))
            std::memset(at, 'x', secret.size());
    }
}

} // namespace records
