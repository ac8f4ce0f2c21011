#pragma once

// Serves one simulated device as "<directory>/<name>.sock" (mode 0600) for the socket
// layer of other processes. While the device is off the bus (after boot or reset) the
// socket file is removed, and it is made again when the device comes back, so that
// watchers see the removal and the arrival. Each connection gets a thread of its own;
// the device lock of the escape server arbitrates between them. No peer holds the server
// for ever: a connection must ask for something soon after it is made and must read its
// answers, and when every place is taken the one without the lock idle longest makes room.
// A connection that finds no place is told that the device is busy (kERROR_BUSY), in
// answer to its first request.

#include "SimLink/EscapeServer.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// How long a peer may keep the server waiting (milliseconds).
struct SocketServerLimits {
    // A new connection that asks for nothing within this time is dropped: hosts open
    // the device (or ask for its names) at once.
    int firstRequestMs = 10000;
    // An answer the peer does not read within this time ends the connection, and with
    // it the device lock it may hold (a host waits for every answer it asks for). A host
    // that holds the lock and sends nothing is not dropped: hosts keep the lock for as
    // long as they have the device open, idle or not.
    int responseMs = 30000;
    // When every place is taken, a connection idle this long (without the lock) makes
    // room for a new one.
    int evictIdleMs = 30000;
};

class SocketServer {
public:
    using Limits = SocketServerLimits;

    SocketServer(std::shared_ptr<EscapeServer> server, std::string directory, std::string name,
                 Limits limits = Limits{});
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Prepares the directory, replaces a stale socket file of that name (one nobody
    // listens on) and starts serving. False with a message when the name is not a plain
    // file name, the directory cannot be used or another server is live on the socket.
    bool Start(std::string& error);
    // Stops serving, removes the socket file and ends every connection.
    void Stop();

    const std::string& SocketPath() const { return m_path; }
    // True while the socket file exists and accepts connections.
    bool Listening() const { return m_listening.load(); }

    // A name that makes "<name>.sock" a plain file name of the directory.
    static bool ValidName(const std::string& name);

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
        // For making room: when its last request was answered (steady clock, ms), and
        // whether it holds the device lock or is at work on a request.
        std::atomic<int64_t> idleSinceMs{0};
        std::atomic<bool> busy{true};
        std::atomic<bool> locked{false};
        std::atomic<bool> evicted{false};
    };

    // A connection that found every place taken: it gets the answer "busy" to its first
    // request, then it is closed.
    struct Refused {
        int fd = -1;
        int64_t untilMs = 0; // closed unanswered when its request has not come by then
        std::vector<uint8_t> received;
    };

    // At the limit of connections: ends the one idle longest, when it has been idle long
    // enough and holds no lock. True when one was ended.
    bool EvictIdleConnection();
    // A new connection with no place for it.
    void Refuse(int fd);
    // Reads what a refused connection sent; once its request is whole, answers "busy".
    // True when it is done with (answered, closed by its peer, failed or late).
    static bool AnswerRefused(Refused& refused, bool readable, int64_t nowMs);

    void Run();
    bool CreateListener();
    void RemoveListener();
    void Serve(Connection& connection);
    void Wake();

    std::shared_ptr<EscapeServer> m_server;
    Limits m_limits;
    std::string m_directory;
    std::string m_name;
    std::string m_path;
    int m_listenerId = -1;
    int m_listenFd = -1;
    ino_t m_socketInode = 0;
    dev_t m_socketDevice = 0;
    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_listening{false};
    std::thread m_thread;
    std::mutex m_connectionsMutex;
    std::list<Connection> m_connections;
    std::vector<Refused> m_refused; // the server's thread only
    bool m_refusing = false;        // the last connection was refused (logged once per run of them)
};
