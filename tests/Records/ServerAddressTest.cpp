// The records server's address: read as libpq reads it, shown and logged without its
// password in every form it can take.

#include "Records/ServerAddress.h"
#include "Records/ServerRecordStore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using records::ServerAddress;
using records::ServerError;
using records::ServerRecordStore;

namespace {

std::string Parameter(const ServerAddress& a, const std::string& keyword)
{
    std::string value;
    for (const auto& [k, v] : a.Parameters())
        if (k == keyword)
            value = v; // the last one counts
    return value;
}

} // namespace

TEST(ServerAddress, ThePasswordIsNeverShownInAnyForm)
{
    struct Case {
        const char* text;
        std::vector<std::string> secrets; // none of them may show
        const char* shown;
    } cases[] = {
        {"postgresql://station:s3cr%40t@db1:5433/tovik",
         {"s3cr%40t", "s3cr@t"},
         "postgresql://station@db1:5433/tovik"},
        {"host=db1 dbname=tovik user=station password='two words'",
         {"two words"},
         "postgresql://station@db1/tovik"},
        {"host=db1 password=plain", {"plain"}, "postgresql://db1/"},
        // Written otherwise than it reads: quoted with escapes, with a backslash, encoded
        // in a URI's query.
        {R"(host=db1 user=station password = 'it\'s \\ 0ne')",
         {R"(it\'s \\ 0ne)", R"(it's \ 0ne)"},
         "postgresql://station@db1/"},
        {R"(host=db1 password=s3cr\3t)", {R"(s3cr\3t)", "s3cr3t"}, "postgresql://db1/"},
        {"postgresql://station@db1/tovik?password=s3cr%33t",
         {"s3cr%33t", "s3cr3t"},
         "postgresql://station@db1/tovik"},
        {"postgresql://db1/tovik?sslmode=disable&%70assword=p%40ss",
         {"p%40ss", "p@ss"},
         "postgresql://db1/tovik"},
        {"dbname=tovik", {}, "postgresql://(local socket)/tovik"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto address = ServerAddress::Parse(c.text, error);
        ASSERT_TRUE(address) << c.text << ": " << error;
        EXPECT_EQ(address->Shown(), c.shown);
        for (const std::string& secret : c.secrets) {
            const std::string message = "failed for " + secret + " at " + std::string(c.text);
            EXPECT_EQ(address->Mask(message).find(secret), std::string::npos) << c.text;
            std::string word = c.text;
            address->Overwrite(word.data());
            EXPECT_EQ(word.find(secret), std::string::npos) << c.text;
            EXPECT_EQ(word.size(), std::strlen(c.text));
        }
    }
}

TEST(ServerAddress, AStringLibpqCannotReadIsRefusedWithoutShowingIt)
{
    struct Case {
        const char* text;
        const char* secret;
        const char* expected;
    } cases[] = {
        {"host=db1 password=sec ret", "ret", "cannot read the connection string"},
        {"postgresql://u:pw@db1/x?nosuch=1", "pw", "cannot read the connection string"},
        {"host=db1 connect_timeout=soon", "soon", "connect_timeout"},
        {"   ", "", "empty"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ServerAddress::Parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << ": " << error;
        if (*c.secret && std::string(c.secret) != "soon") {
            EXPECT_EQ(error.find(c.secret), std::string::npos) << c.text << ": " << error;
        }
    }
}

TEST(ServerAddress, EveryConnectionIsBoundedAndSpeaksUtf8)
{
    std::string error;
    const auto plain = ServerAddress::Parse("host=db1 dbname=tovik", error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(Parameter(*plain, "client_encoding"), "UTF8");
    EXPECT_NE(Parameter(*plain, "options").find("statement_timeout="), std::string::npos);
    EXPECT_EQ(plain->ConnectSeconds(), ServerAddress::kConnectSeconds);

    const auto own = ServerAddress::Parse("host=db1 connect_timeout=7 options='-c search_path=line'", error);
    ASSERT_TRUE(own) << error;
    EXPECT_EQ(own->ConnectSeconds(), 7);
    const std::string options = Parameter(*own, "options");
    EXPECT_NE(options.find("search_path=line"), std::string::npos);
    EXPECT_NE(options.find("statement_timeout="), std::string::npos);
}

// A server that takes the connection and never answers (a listening socket nobody
// accepts on): connecting gives up after the connection time-out, not after the time the
// statements would have had after it.
TEST(ServerAddress, AServerThatNeverAnswersIsLeftAfterTheConnectionTimeOut)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::string error;
    const auto server =
        ServerAddress::Parse("host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                                 " dbname=tovik user=station connect_timeout=1",
                             error);
    ASSERT_TRUE(server) << error;
    ServerRecordStore store(*server);
    const auto start = std::chrono::steady_clock::now();
    try {
        store.Find({});
        ADD_FAILURE() << "a server that never answers gave a listing";
    } catch (const ServerError& e) {
        EXPECT_NE(std::string(e.what()).find("no answer in time (connecting)"), std::string::npos)
            << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(1) + std::chrono::seconds(ServerAddress::kStatementSeconds) / 2);
    ::close(listener);
}
