// A small cross-promotion feed server for demos, benchmarks and tests: serves a
// folder (the sample feed and its banners) on 127.0.0.1 and, on request,
// misbehaves the ways a real feed host can.
//
//   GET /status/<code>         answers with that status and a short text body
//   GET /notjson               200 with a body that is not JSON
//   GET /big/<bytes>           200 with a body of that many bytes
//   GET /drip/<bytes>?ms=N     sends one byte every N ms (default 1000)
//   GET /halfclose/<bytes>     announces <bytes>, sends half, closes the connection
//   GET /redirect?to=<url>     302 to that address
//   GET /hugepng               a PNG whose header claims 20000 x 20000 pixels
//   GET /bomb.png?mb=N         a 1 x 1 PNG whose pixel data inflates to N MB of zeros
//                              (default 1024: a 1 MB body that inflates to 1 GB)
//   GET /notpng.png            200, text that is not an image
//   anything set with respond() answers as set; everything else is a file under the root.
//
// Every answer waits `delayMs` first (the slow-network demo). The server runs on its
// own thread; it is never part of the game program.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace tools::feed {

class FeedServer {
public:
    explicit FeedServer(std::string root = {});
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // Binds 127.0.0.1 (port 0 picks a free one) and starts serving; false when it cannot bind.
    bool start(int port = 0);
    void stop();
    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path
    std::string url(std::string_view path) const;

    // A fixed answer for one path (replaces an earlier one); the query is ignored. A path
    // ending in "*" answers every path that starts with the rest.
    void respond(const std::string& path, int status, std::string body,
                 std::string contentType = "application/json");
    void forget(const std::string& path);
    // Requests seen for a path since start.
    int hits(const std::string& path) const;
    void setDelayMs(int ms) { m_delayMs = ms; }

private:
    struct Canned {
        int status = 200;
        std::string body, type;
    };
    void count(const std::string& path);

    std::string m_root;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_delayMs{0};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::map<std::string, Canned> m_canned;
    std::map<std::string, int> m_hits;
};

// The bytes of a PNG whose header says width x height; its pixel data is a stub.
std::string pngHeaderOnly(uint32_t width, uint32_t height);
// A PNG of width x height (bit depth, colour type and interlacing as given; a palette
// of one black entry for colour type 3) whose pixel data, one IDAT, is
// `inflatedBytes` zeros, deflated: filter 0 and black pixels when that is what the
// size needs, too few or a decompression bomb when it is not.
std::string pngOfZeros(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, bool interlaced,
                       size_t inflatedBytes);
// A decompression bomb: an 8-bit RGBA PNG of width x height whose pixel data inflates
// to `inflatedBytes` zeros, far more than the pixels need (1 + 4 * width bytes a row).
std::string pngBomb(uint32_t width, uint32_t height, size_t inflatedBytes);

}  // namespace tools::feed
