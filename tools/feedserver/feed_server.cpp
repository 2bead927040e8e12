#include "feed_server.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tools::feed {

namespace {

// The CRC that PNG chunks require, worked bit by bit. The term 0u - (c & 1u) is all ones or zero,
// so the polynomial is applied only when the low bit is set.
uint32_t crc32(const std::string& s) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Writes the high byte first, as PNG demands: 20000 becomes 00 00 4E 20.
void put32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xff));
}

// The length counts the data alone, while the CRC covers type and data but not the length. The
// type must have at least four characters, as exactly four are read.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, crc32(body));
}

}  // namespace

std::string pngHeaderOnly(uint32_t width, uint32_t height) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    // The explicit length keeps the zero bytes, which would otherwise end the string early. Width,
    // height and these five bytes make up the 13 that IHDR must have.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);   // 8-bit RGBA
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    chunk(out, "IEND", "");
    return out;
}

std::string pngOfZeros(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, bool interlaced,
                       size_t inflatedBytes) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr += std::string{char(depth), char(colour), 0, 0, char(interlaced ? 1 : 0)};
    chunk(out, "IHDR", ihdr);
    if (colour == 3) chunk(out, "PLTE", std::string(3, '\0'));
    // Zeros are row filter 0 and black pixels.
    std::string idat;
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    static const std::vector<unsigned char> zeros(1 << 20, 0);
    unsigned char buf[1 << 16];
    size_t left = inflatedBytes;
    int flush = Z_NO_FLUSH;
    do {
        const size_t n = std::min(left, zeros.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<unsigned char*>(zeros.data());
        z.avail_in = uInt(n);
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            idat.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    chunk(out, "IDAT", idat);
    chunk(out, "IEND", "");
    return out;
}

std::string pngBomb(uint32_t width, uint32_t height, size_t inflatedBytes) {
    return pngOfZeros(width, height, 8, 6, false, inflatedBytes);
}

FeedServer::FeedServer(std::string root) : m_root(std::move(root)), m_server(std::make_unique<httplib::Server>()) {}

// Destroying a thread that is still joinable ends the program, so it is joined here even if the
// caller never called stop().
FeedServer::~FeedServer() { stop(); }

void FeedServer::count(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_hits[path];
}

// Looks the path up without inserting it, so asking about an unseen path gives 0 and leaves the
// map unchanged.
int FeedServer::hits(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hits.find(path);
    return it == m_hits.end() ? 0 : it->second;
}

void FeedServer::respond(const std::string& path, int status, std::string body, std::string contentType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_canned[path] = Canned{status, std::move(body), std::move(contentType)};
}

void FeedServer::forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_canned.erase(path);
}

// Gives port 0 before start() and -1 after a failed bind.
std::string FeedServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

bool FeedServer::start(int port) {
    httplib::Server& s = *m_server;
    // One request per connection, so stopping never waits out a client's kept-alive socket.
    s.set_keep_alive_max_count(1);
    // Every request is counted and delayed first; canned answers win over the routes below.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        count(req.path);
        for (int waited = 0; waited < m_delayMs && !m_stopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_canned.find(req.path);
        // A key ending in "*" answers every path that starts with the rest of it.
        if (it == m_canned.end())
            for (auto c = m_canned.begin(); c != m_canned.end(); ++c)
                if (!c->first.empty() && c->first.back() == '*' &&
                    req.path.compare(0, c->first.size() - 1, c->first, 0, c->first.size() - 1) == 0)
                    it = c;
        if (it == m_canned.end()) return httplib::Server::HandlerResponse::Unhandled;
        res.status = it->second.status;
        res.set_content(it->second.body, it->second.type.c_str());
        return httplib::Server::HandlerResponse::Handled;
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    s.Get("/notjson", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>this is not a feed</html>", "text/html");
    });
    s.Get("/notpng.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("this is text, not a picture", "image/png");
    });
    s.Get("/hugepng", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(pngHeaderOnly(20000, 20000), "image/png");
    });
    s.Get("/bomb.png", [](const httplib::Request& req, httplib::Response& res) {
        // Made once per size: deflating a gigabyte of zeros takes a while.
        static std::mutex made;
        static std::map<size_t, std::string> bombs;
        const size_t mb = req.has_param("mb") ? std::stoul(req.get_param_value("mb")) : 1024;
        std::lock_guard<std::mutex> lock(made);
        auto it = bombs.find(mb);
        if (it == bombs.end()) it = bombs.emplace(mb, pngBomb(1, 1, mb << 20)).first;
        res.set_content(it->second, "image/png");
    });
    s.Get(R"(/big/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        // Streamed in 64 KB pieces, so the first bytes leave at once whatever the size.
        const size_t total = std::stoul(req.matches[1]);
        res.set_content_provider(total, "application/json", [total](size_t offset, size_t, httplib::DataSink& sink) {
            static const std::string piece(64 * 1024, 'x');
            return sink.write(piece.data(), std::min(piece.size(), total - offset));
        });
    });
    s.Get(R"(/drip/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        const size_t total = std::stoul(req.matches[1]);
        const int ms = req.has_param("ms") ? std::stoi(req.get_param_value("ms")) : 1000;
        res.set_content_provider(total, "application/json",
                                 [this, ms](size_t offset, size_t, httplib::DataSink& sink) {
                                     for (int waited = 0; waited < ms; waited += 10) {
                                         if (m_stopping) return false;
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     }
                                     (void)offset;
                                     return sink.write("{", 1);
                                 });
    });
    s.Get(R"(/halfclose/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const size_t total = std::stoul(req.matches[1]);
        res.set_content_provider(total, "application/json", [total](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset >= total / 2) return false;   // drop the connection half-way
            std::string half(total / 2 - offset, '{');
            return sink.write(half.data(), half.size());
        });
    });
    s.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.get_param_value("to"));
    });
    if (!m_root.empty() && !s.set_mount_point("/", m_root)) return false;

    m_port = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
    if (m_port <= 0) return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    for (int i = 0; i < 500 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return m_server->is_running();
}

void FeedServer::stop() {
    // Set first so that delayed and dripping answers give up; the join would otherwise wait for
    // them. A second call is harmless because of the joinable test.
    m_stopping = true;
    if (m_server) m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace tools::feed
