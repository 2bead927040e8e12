#include "platform/net/net.h"

#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"

#include <curl/curl.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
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

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The scheme in lower case ("http", "file"), or "" when the address has none.
std::string schemeOf(std::string_view url) {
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

// ---------------------------------------------------------------- the pump

struct Pump {
    CURLM* multi = nullptr;
    std::unordered_map<CURL*, std::shared_ptr<Fetch>> running;
    // file:// reads waiting for the next poll. They are read here, not by libcurl, whose
    // file reader opens whatever the path names and would wait for good on a FIFO.
    std::vector<std::shared_ptr<Fetch>> fileReads;

    Pump() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
    }
    ~Pump() {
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
        if (f->m_body.size() + n > f->m_limits.maxBytes) {
            f->m_overCap = true;
            return 0;   // curl ends the transfer with a write error
        }
        f->m_body.insert(f->m_body.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + n);
        return n;
    }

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
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(0.001, l.connectTimeout) * 1000));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(std::max(0.001, l.totalTimeout) * 1000));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, std::max(0L, l.lowSpeedBytes));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(0L, l.lowSpeedTime));
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(l.maxBytes));
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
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
    // as a download is; it completes at the next poll, as a transfer would.
    void startFile(const std::shared_ptr<Fetch>& f) { fileReads.push_back(f); }

    static void readLocal(Fetch& f) {
        Result<std::string> path = localPath(f.m_url);
        if (!path) {
            f.finish(path.error());
            return;
        }
        Result<std::string> body = files::readFile(*path, f.m_limits.maxBytes);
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

void ensureSystem() {
    Engine* engine = Engine::current();
    if (engine && !engine->subsystem<NetSystem>()) engine->addSubsystem<NetSystem>();
}
}  // namespace

// ---------------------------------------------------------------- Fetch

Fetch::Fetch(std::string url, BodyKind kind, Limits limits) : m_url(std::move(url)), m_kind(kind), m_limits(limits) {}

Fetch::~Fetch() = default;

void Fetch::finish(std::string error) {
    if (done()) return;
    if (error.empty() && m_kind == BodyKind::Image) {
        Result<DecodedImage> decoded = decodeImage(m_body.data(), m_body.size(), m_limits.maxImageSide);
        if (decoded) m_image = std::move(decoded).value();
        else error = decoded.error();
    }
    if (!error.empty()) {
        m_error = m_url + ": " + error;
        m_image = {};
    }
    complete();
}

void Fetch::cancel() {
    if (done()) return;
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
    return int(pump().running.size()) + reading;
}

void waitAll(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (inFlight() > 0 && std::chrono::steady_clock::now() < end) {
        int n = 0;
        curl_multi_poll(pump().multi, nullptr, 0, 10, &n);
        poll();
    }
}

Result<DecodedImage> decodeImage(const uint8_t* data, size_t size, int maxSide) {
    auto tooLarge = [&](long long w, long long h) {
        return Status::fail(Code::OutOfRange, "image of " + std::to_string(w) + " x " + std::to_string(h) +
                                                  " is larger than " + std::to_string(maxSide) + " pixels a side");
    };
    if (!data || size == 0) return Status::fail(Code::BadData, "empty body, not an image");
    if (size > size_t(1) << 30) return Status::fail(Code::OutOfRange, "body too large to decode");
    int w = 0, h = 0, n = 0;
    // A PNG's size is read from its header first: the decoder refuses big ones with a vaguer text.
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 24 && std::equal(kPng, kPng + 8, data) && std::equal(data + 12, data + 16, "IHDR")) {
        auto be32 = [&](size_t at) {
            return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) |
                   uint32_t(data[at + 3]);
        };
        uint32_t pw = be32(16), ph = be32(20);
        if (pw > uint32_t(maxSide) || ph > uint32_t(maxSide)) return tooLarge(pw, ph);
    }
    if (!stbi_info_from_memory(data, int(size), &w, &h, &n))
        return Status::fail(Code::BadData, std::string("not an image (") + stbi_failure_reason() + ")");
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide) return tooLarge(w, h);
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
