#include "platform/net/net.h"

#include "platform/core/asset_source.h"
#include "platform/core/files.h"
#include "platform/core/image_check.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"

#include <curl/curl.h>
#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace platform::net {

const settings::Declare kSettings{
    settings::floatKey("net.connectTimeout", 5, 0.1, 600, "seconds a fetch waits for its connection"),
    settings::floatKey("net.totalTimeout", 15, 0.1, 3600, "seconds a whole fetch may take"),
    settings::intKey("net.lowSpeedBytes", 64, 0, 1 << 30, "bytes a second below which a fetch is stalled (0: never)"),
    settings::intKey("net.lowSpeedTime", 10, 1, 3600, "seconds a fetch may stay stalled"),
    settings::intKey("net.maxRedirects", 5, 0, 20, "redirects a fetch follows"),
    settings::intKey("net.feedMaxBytes", 1 << 20, 1, 1 << 30, "largest body of a feed, in bytes"),
    settings::intKey("net.imageMaxBytes", 2 << 20, 1, 1 << 30, "largest body of an image, in bytes"),
    settings::intKey("net.imageMaxSide", 4096, 1, 16384, "widest and tallest image taken, in pixels"),
};

Limits Limits::fromSettings(BodyKind kind) {
    Limits l;
    l.connectTimeout = settings::getFloat("net.connectTimeout");
    l.totalTimeout = settings::getFloat("net.totalTimeout");
    l.lowSpeedBytes = long(settings::getInt("net.lowSpeedBytes"));
    l.lowSpeedTime = long(settings::getInt("net.lowSpeedTime"));
    l.maxRedirects = int(settings::getInt("net.maxRedirects"));
    l.maxBytes = kind == BodyKind::Image ? size_t(settings::getInt("net.imageMaxBytes"))
                                         : size_t(settings::getInt("net.feedMaxBytes"));
    l.maxImageSide = int(settings::getInt("net.imageMaxSide"));
    return l;
}

namespace {

// substr() clamps its count, so an s shorter than p compares unequal instead of being read past
// its end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower() is undefined for negative values, which a plain char above 0x7f
    // can be.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The scheme in lower case ("http", "file"), or "" when the address has none.
std::string schemeOf(std::string_view url) {
    // The first colon ends the scheme, and only letters, digits, '+', '-' and '.' may come before
    // it. "//host:80" gives "" because of its slashes; "host:80/x" gives "host", which get() then
    // refuses.
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
    }
    return lower(url.substr(0, colon));
}

}  // namespace

bool isRemoteAddress(std::string_view url) {
    std::string s = schemeOf(url);
    return (s == "http" || s == "https") && startsWith(url.substr(s.size()), "://");
}

// ---------------------------------------------------------------- file:// reads

namespace {

// The local path of a file:// address: file:///path or file://localhost/path, the query
// and fragment cut off, percent escapes decoded. The reason when it names none.
Result<std::string> localPath(std::string_view url) {
    std::string_view rest = url.substr(std::string_view("file://").size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return Status::fail(Code::RefusedPath, "refused: a file:// address without a path");
    if (slash > 0 && lower(rest.substr(0, slash)) != "localhost")
        return Status::fail(Code::RefusedPath, "refused: a file:// address on another host");
    rest = rest.substr(slash);
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            const char c = char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            // The path goes to the system as a C string, which a NUL would cut short.
            if (c == '\0') return Status::fail(Code::RefusedPath, "refused: a file:// address with a NUL byte");
            path.push_back(c);
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path;
}

}  // namespace

// ---------------------------------------------------------------- the decode worker

namespace {

// Pixels up to this many bytes are decoded at the poll instead of on the worker.
constexpr uint64_t kDecodeAtPollBytes = 256 << 10;

// A PNG whose header says its pixels take at most kDecodeAtPollBytes as RGBA (its
// data's inflate is bounded by that size too, so a bomb costs no more).
bool smallPng(const uint8_t* data, size_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 24 || !std::equal(kPng, kPng + 8, data)) return false;
    auto be32 = [&](size_t at) {
        return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) | uint32_t(data[at + 3]);
    };
    return uint64_t(be32(16)) * uint64_t(be32(20)) * 4 <= kDecodeAtPollBytes;
}

}  // namespace

// One thread that turns image bodies into pixels, so a large banner never stalls a
// frame. It touches nothing but its jobs: the bytes go in with the job, the pixels
// come out with it, and the main thread alone hands them to the fetch (at a poll).
class Decoder {
public:
    struct Job {
        std::weak_ptr<Fetch> fetch;   // read on the main thread only
        std::vector<uint8_t> body;
        int maxSide = 0;
        size_t maxDecodedBytes = 0;
        std::optional<Result<DecodedImage>> image;
    };

    ~Decoder() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    void submit(std::unique_ptr<Job> job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        ++m_pending;
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_wake.notify_one();
    }

    // The jobs decoded since the last call (main thread).
    std::vector<std::unique_ptr<Job>> takeDone() {
        std::vector<std::unique_ptr<Job>> out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            out.swap(m_done);
        }
        m_pending -= int(out.size());
        return out;
    }

    // Submitted and not yet taken back (main thread).
    int pending() const { return m_pending; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            std::unique_ptr<Job> job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            job->image = decodeImage(job->body.data(), job->body.size(), job->maxSide, job->maxDecodedBytes);
            lock.lock();
            m_done.push_back(std::move(job));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Job>> m_queue;
    std::vector<std::unique_ptr<Job>> m_done;
    bool m_stop = false;
    int m_pending = 0;
    std::thread m_thread;
};

// ---------------------------------------------------------------- the pump

struct Pump {
    CURLM* multi = nullptr;
    std::unordered_map<CURL*, std::shared_ptr<Fetch>> running;
    // file:// reads waiting for the next poll. They are read here, not by libcurl, whose
    // file reader opens whatever the path names and would wait for good on a FIFO.
    std::vector<std::shared_ptr<Fetch>> fileReads;
    Decoder decoder;   // its thread is joined when the pump goes, at exit

    Pump() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
    }
    ~Pump() {
        // Easy handles leave the multi handle before either is freed. Fetches still running are
        // let go without being completed; clearing m_easy keeps a later cancel() away from the
        // freed handle.
        for (auto& [easy, f] : running) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            f->m_easy = nullptr;
        }
        running.clear();
        curl_multi_cleanup(multi);
        curl_global_cleanup();
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* f = static_cast<Fetch*>(user);
        size_t n = size * count;
        // Tested before appending, so m_body cannot pass the cap: with 1048000 bytes held and a
        // cap of 1048576, a piece of 1000 is refused. m_overCap tells poll() the real cause, since
        // curl itself reports only a write error.
        if (f->m_body.size() + n > f->m_limits.maxBytes) {
            f->m_overCap = true;
            return 0;   // curl ends the transfer with a write error
        }
        f->m_body.insert(f->m_body.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + n);
        return n;
    }

    // Either finishes f at once, when curl gives no handle or refuses it, or leaves it in
    // `running` for poll() to complete.
    void start(const std::shared_ptr<Fetch>& f, bool isFile) {
        CURL* e = curl_easy_init();
        if (!e) {
            f->finish("cannot start a transfer");
            return;
        }
        const Limits& l = f->m_limits;
        curl_easy_setopt(e, CURLOPT_URL, f->m_url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, isFile ? "file" : "http,https");
        // A redirect may only lead to another web address, never to a file or other scheme.
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, isFile ? 0L : 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(std::max(0, l.maxRedirects)));
        // The floor of 1 ms keeps a zero or negative setting from reaching curl as 0, which means
        // its own default for connecting and no limit at all for the total.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(0.001, l.connectTimeout) * 1000));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(std::max(0.001, l.totalTimeout) * 1000));
        // Zero in either of these two switches the slow-transfer check off.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, std::max(0L, l.lowSpeedBytes));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(0L, l.lowSpeedTime));
        // Ends a transfer early when the declared length is over the cap; onBody() catches bodies
        // that declare none.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(l.maxBytes));
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
        // Keeps curl from using signals for its time-outs, which do not mix with several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_USERAGENT, "kerbside/0.1");
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Pump::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, f.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, f->m_curlError);
        curl_easy_setopt(e, CURLOPT_PRIVATE, f.get());
        if (curl_multi_add_handle(multi, e) != CURLM_OK) {
            curl_easy_cleanup(e);
            f->finish("cannot start a transfer");
            return;
        }
        f->m_easy = e;
        running.emplace(e, f);
    }

    // A regular file only (never a FIFO, a device or a folder), bounded by the body cap
    // as a download is; it completes at the next poll, as a transfer would. One inside the
    // assets folder (the shipped sample feed) is read from the asset source.
    void startFile(const std::shared_ptr<Fetch>& f) { fileReads.push_back(f); }

    static void readLocal(Fetch& f) {
        Result<std::string> path = localPath(f.m_url);
        if (!path) {
            f.finish(path.error());
            return;
        }
        Result<std::string> body = assets::readFile(*path, f.m_limits.maxBytes);
        if (!body) {
            f.finish(body.code() == Code::OutOfRange ? "body larger than " + std::to_string(f.m_limits.maxBytes) + " bytes"
                                                     : body.error());
            return;
        }
        f.m_body.assign(body->begin(), body->end());
        f.finish({});
    }

    void remove(Fetch* f) {
        auto* e = static_cast<CURL*>(f->m_easy);
        if (!e) return;
        curl_multi_remove_handle(multi, e);
        curl_easy_cleanup(e);
        f->m_easy = nullptr;
        running.erase(e);   // may free f: callers keep their own reference
    }

    void poll() {
        if (!fileReads.empty()) {
            std::vector<std::shared_ptr<Fetch>> now;
            now.swap(fileReads);
            for (const auto& f : now)
                if (!f->done()) readLocal(*f);
        }
        // Pixels decoded since the last poll go to their fetches first (a cancelled or
        // dropped fetch no longer wants them).
        if (decoder.pending() > 0)
            for (auto& job : decoder.takeDone())
                if (std::shared_ptr<Fetch> f = job->fetch.lock()) f->decoded(std::move(job->body), std::move(*job->image));
        if (running.empty()) return;
        int still = 0;
        curl_multi_perform(multi, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* e = msg->easy_handle;
            auto it = running.find(e);
            if (it == running.end()) continue;
            std::shared_ptr<Fetch> f = it->second;
            CURLcode code = msg->data.result;
            long status = 0;
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
            f->m_status = status;
            char* effective = nullptr;
            if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                f->m_finalUrl = effective;
            std::string reason;
            if (f->m_overCap || code == CURLE_FILESIZE_EXCEEDED)
                reason = "body larger than " + std::to_string(f->m_limits.maxBytes) + " bytes";
            else if (code == CURLE_OPERATION_TIMEDOUT && f->m_curlError[0] &&
                     std::string_view(f->m_curlError).find("Operation too slow") != std::string_view::npos)
                reason = "transfer too slow (" + std::string(f->m_curlError) + ")";
            else if (code == CURLE_HTTP_RETURNED_ERROR)
                reason = "HTTP " + std::to_string(status);
            else if (code != CURLE_OK)
                reason = f->m_curlError[0] ? std::string(f->m_curlError) : std::string(curl_easy_strerror(code));
            remove(f.get());
            f->finish(reason);
        }
    }
};

namespace {
Pump& pump() {
    static Pump p;
    return p;
}

// Adds NetSystem once per engine. Without a current engine nothing pumps by itself, and the caller
// has to use poll() or waitAll().
void ensureSystem() {
    Engine* engine = Engine::current();
    if (engine && !engine->subsystem<NetSystem>()) engine->addSubsystem<NetSystem>();
}
}  // namespace

// ---------------------------------------------------------------- Fetch

Fetch::Fetch(std::string url, BodyKind kind, Limits limits) : m_url(std::move(url)), m_kind(kind), m_limits(limits) {}

Fetch::~Fetch() = default;

void Fetch::finish(std::string error) {
    if (done() || m_decoding) return;
    if (error.empty() && m_kind == BodyKind::Image) {
        // Large pixels go to the decode worker, and the fetch completes when they are back;
        // a small PNG (a 512 x 128 banner) is decoded here, at the poll, in well under a
        // millisecond, so it completes in the frame its transfer ended in.
        auto job = std::make_unique<Decoder::Job>();
        job->fetch = weak_from_this();
        job->maxSide = m_limits.maxImageSide;
        job->maxDecodedBytes = m_limits.maxDecodedBytes;
        if (!job->fetch.expired() && !smallPng(m_body.data(), m_body.size())) {
            job->body = std::move(m_body);
            m_body.clear();
            m_decoding = true;
            pump().decoder.submit(std::move(job));
            return;
        }
        // A small one, or a fetch no shared_ptr owns (it cannot be handed back later): decoded here.
        Result<DecodedImage> image = decodeImage(m_body.data(), m_body.size(), m_limits.maxImageSide,
                                                 m_limits.maxDecodedBytes);
        if (image) m_image = std::move(image).value();
        else error = image.error();
    }
    if (!error.empty()) {
        m_error = m_url + ": " + error;
        m_image = {};
    }
    complete();
}

void Fetch::decoded(std::vector<uint8_t> body, Result<DecodedImage> image) {
    if (done() || !m_decoding) return;
    m_decoding = false;
    m_body = std::move(body);
    std::string error;
    if (image) m_image = std::move(image).value();
    else error = image.error();
    if (!error.empty()) {
        m_error = m_url + ": " + error;
        m_image = {};
    }
    complete();
}

void Fetch::cancel() {
    if (done()) return;
    m_decoding = false;   // pixels still being decoded are dropped when they come back
    std::shared_ptr<Fetch> keep;
    if (m_easy) {
        auto it = pump().running.find(static_cast<CURL*>(m_easy));
        if (it != pump().running.end()) keep = it->second;
        pump().remove(this);
    }
    m_body.clear();
    m_body.shrink_to_fit();
    finish("cancelled");
}

std::shared_ptr<Fetch> get(std::string_view url, BodyKind kind) { return get(url, kind, Limits::fromSettings(kind)); }

std::shared_ptr<Fetch> get(std::string_view url, BodyKind kind, const Limits& limits) {
    auto f = std::make_shared<Fetch>(std::string(url), kind, limits);
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            f->finish("refused: the address has spaces or control characters");
            return f;
        }
    const std::string scheme = schemeOf(url);
    const bool isFile = scheme == "file" && startsWith(url, "file://");
    if (!isFile && !isRemoteAddress(url)) {
        f->finish("refused: only http://, https:// and file:// addresses are fetched");
        return f;
    }
    ensureSystem();
    if (isFile) pump().startFile(f);
    else pump().start(f, false);
    return f;
}

void poll() { pump().poll(); }

int inFlight() {
    int reading = 0;
    for (const auto& f : pump().fileReads)
        if (!f->done()) ++reading;
    return int(pump().running.size()) + reading + pump().decoder.pending();
}

void waitAll(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Sleeps in curl for up to 10 ms at a time, then drives the transfers, so it can overrun the
    // limit slightly. Fetches not done by then stay running.
    while (inFlight() > 0 && std::chrono::steady_clock::now() < end) {
        int n = 0;
        curl_multi_poll(pump().multi, nullptr, 0, 10, &n);
        poll();
    }
}

// ---------------------------------------------------------------- image checks

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Bytes of filtered scanlines a PNG of w x h pixels of `bits` bits each holds once
// inflated: a filter byte and the packed pixels per row, for the seven passes of an
// interlaced one.
uint64_t pngRawBytes(uint64_t w, uint64_t h, uint64_t bits, bool interlaced) {
    auto rows = [bits](uint64_t pw, uint64_t ph) { return pw == 0 || ph == 0 ? 0 : ph * (1 + (pw * bits + 7) / 8); };
    if (!interlaced) return rows(w, h);
    static const uint64_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const uint64_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p)
        total += rows(w > x0[p] ? (w - x0[p] + dx[p] - 1) / dx[p] : 0, h > y0[p] ? (h - y0[p] + dy[p] - 1) / dy[p] : 0);
    return total;
}

// Inflates a PNG's IDAT data (zlib-wrapped; raw deflate in Apple's CgBI files)
// through a fixed window, counting the bytes, and stops as soon as they pass `need`:
// memory stays at the window whatever the data claims. The stream's checksum is not
// held against it, as the decoder does not hold it either.
Status inflateWithin(const std::vector<std::pair<const uint8_t*, size_t>>& idat, bool raw, uint64_t need) {
    z_stream z{};
    if (inflateInit2(&z, raw ? -15 : 15) != Z_OK) return Status::fail(Code::Failed, "cannot start an inflate");
    constexpr uInt kWindow = 1 << 15;
    std::unique_ptr<uint8_t[]> window(new uint8_t[kWindow]);
    uint64_t produced = 0;
    int rc = Z_OK;
    for (const auto& [piece, length] : idat) {
        z.next_in = const_cast<Bytef*>(piece);
        z.avail_in = uInt(length);
        do {
            z.next_out = window.get();
            z.avail_out = kWindow;
            rc = inflate(&z, Z_NO_FLUSH);
            produced += kWindow - z.avail_out;
        } while (produced <= need && rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
        if (rc == Z_BUF_ERROR) rc = Z_OK;   // this piece is used up: on to the next
        if (produced > need || rc != Z_OK) break;
    }
    // The adler32 at the very end does not count: every byte was out before it was read.
    const bool badCheck = rc == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "incorrect data check") == 0;
    const std::string msg = z.msg ? z.msg : "";
    inflateEnd(&z);
    if (produced > need)
        return Status::fail(Code::BadData, "not an image (its pixel data inflates past the " + std::to_string(need) +
                                               " bytes its size needs)");
    if (rc == Z_STREAM_END || badCheck) return {};
    if (rc == Z_OK) return Status::fail(Code::BadData, "not an image (its pixel data ends early)");
    return Status::fail(Code::BadData, "not an image (its pixel data does not inflate: " +
                                           (msg.empty() ? std::to_string(rc) : msg) + ")");
}

Status tooLarge(long long w, long long h, int maxSide) {
    return Status::fail(Code::OutOfRange, "image of " + std::to_string(w) + " x " + std::to_string(h) +
                                              " is larger than " + std::to_string(maxSide) + " pixels a side");
}

Status tooManyBytes(long long w, long long h, uint64_t bytes, size_t maxBytes) {
    return Status::fail(Code::OutOfRange, "image of " + std::to_string(w) + " x " + std::to_string(h) +
                                              " would decode to " + std::to_string(bytes) + " bytes, more than " +
                                              std::to_string(maxBytes));
}

// A PNG's header held against the caps, then its pixel data inflated within what
// its size needs. Nothing is allocated beyond the list of IDAT pieces and the window.
Status checkPng(const uint8_t* data, size_t size, int maxSide, size_t maxBytes) {
    if (size < 33 || be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return Status::fail(Code::BadData, "not an image (a PNG without its header)");
    const uint32_t w = be32(data + 16), h = be32(data + 20);
    const int depth = data[24], colour = data[25], interlace = data[28];
    if (w > uint32_t(maxSide) || h > uint32_t(maxSide)) return tooLarge(w, h, maxSide);
    int channels = 0;
    switch (colour) {
        case 0: channels = 1; break;   // grey
        case 2: channels = 3; break;   // RGB
        case 3: channels = 1; break;   // palette indices
        case 4: channels = 2; break;   // grey and alpha
        case 6: channels = 4; break;   // RGBA
        default: break;
    }
    const bool depthOk = colour == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                         : colour == 0 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                                       : (depth == 8 || depth == 16);
    if (w == 0 || h == 0 || channels == 0 || !depthOk || data[26] != 0 || data[27] != 0 || interlace > 1)
        return Status::fail(Code::BadData, "not an image (a PNG header with bad fields)");
    // What the decoder makes: RGBA out, and first the samples as they are (16 bits as two bytes).
    const uint64_t pixels = uint64_t(w) * h;
    const uint64_t decoded = std::max(pixels * 4, pixels * uint64_t(colour == 3 ? 4 : channels) * (depth == 16 ? 2 : 1));
    if (decoded > maxBytes) return tooManyBytes(w, h, decoded, maxBytes);
    const uint64_t need = pngRawBytes(w, h, uint64_t(channels) * uint64_t(depth), interlace == 1);

    std::vector<std::pair<const uint8_t*, size_t>> idat;
    bool raw = false;
    for (size_t at = 8; at + 8 <= size;) {
        const uint32_t length = be32(data + at);
        const uint8_t* type = data + at + 4;
        if (length > size - at - 8) break;   // cut short: the decoder finds out
        if (std::memcmp(type, "CgBI", 4) == 0) raw = true;
        if (std::memcmp(type, "IDAT", 4) == 0) idat.emplace_back(data + at + 8, length);
        if (std::memcmp(type, "IEND", 4) == 0) break;
        at += 8 + size_t(length) + 4;
    }
    if (idat.empty()) return Status::fail(Code::BadData, "not an image (a PNG without pixel data)");
    return inflateWithin(idat, raw, need);
}


}  // namespace

Result<DecodedImage> decodeImage(const uint8_t* data, size_t size, int maxSide, size_t maxDecodedBytes) {
    if (!data || size == 0) return Status::fail(Code::BadData, "empty body, not an image");
    if (size > size_t(1) << 30) return Status::fail(Code::OutOfRange, "body too large to decode");
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const bool png = size >= 8 && std::equal(kPng, kPng + 8, data);
    const bool jpeg = size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
    if (!png && !jpeg) return Status::fail(Code::BadData, "not an image (neither PNG nor JPEG)");
    if (png) {
        if (Status s = checkPng(data, size, maxSide, maxDecodedBytes); !s) return s;
    } else if (Status s = image::checkJpegTables(data, size); !s) {
        return s;
    }
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(data, int(size), &w, &h, &n))
        return Status::fail(Code::BadData, std::string("not an image (") + stbi_failure_reason() + ")");
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide) return tooLarge(w, h, maxSide);
    const uint64_t decoded = uint64_t(w) * uint64_t(h) * uint64_t(std::max(n, 4));
    if (decoded > maxDecodedBytes) return tooManyBytes(w, h, decoded, maxDecodedBytes);
    stbi_uc* px = stbi_load_from_memory(data, int(size), &w, &h, &n, 4);
    if (!px) return Status::fail(Code::BadData, std::string("cannot decode image (") + stbi_failure_reason() + ")");
    DecodedImage out;
    out.width = w;
    out.height = h;
    out.rgba.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    return out;
}

}  // namespace platform::net
