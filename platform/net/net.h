// Network fetches: HTTP(S) GETs and file:// reads, delivered on the main thread.
//
//   auto f = platform::net::get(url, platform::net::BodyKind::Text);
//   co_await platform::WaitFor{f};                 // a routine waits; nothing blocks
//   if (!f->error().empty()) log::error(f->error());
//   else use(f->text());
//
// Transfers run inside libcurl's multi interface, pumped once per frame by the
// NetSystem subsystem (added to the current engine by the first get()), so a frame
// never waits for the network. A fetch completes exactly once; from then on its
// error text, status and body stay as they are.
//
// Every failure is a completed fetch with a reason in error(), never a throw or a
// hang: a refused address, a connect or total time-out, a transfer slower than the
// low-speed limit, a body over its cap, an HTTP status of 400 or more, a redirect to
// anything but http/https or past the redirect limit, a body that is not an image
// (BodyKind::Image) or one larger than the image side cap.
//
// Limits are read from settings at each get() (seconds and bytes):
//   net.connectTimeout (5)   net.totalTimeout (15)
//   net.lowSpeedBytes (64) per second over net.lowSpeedTime (10) seconds aborts
//   net.maxRedirects (5)
//   net.feedMaxBytes (1048576) for Text and Bytes, net.imageMaxBytes (2097152) for Image
//   net.imageMaxSide (4096) pixels, either side
#pragma once

#include "platform/core/status.h"
#include "platform/scene/routine.h"
#include "platform/scene/scene.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

enum class BodyKind { Text, Bytes, Image };

// An image decoded to 8-bit RGBA, top row first; empty (0 x 0) when none.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    bool empty() const { return width == 0 || height == 0; }
};

struct Limits {
    double connectTimeout = 5;       // seconds
    double totalTimeout = 15;        // seconds
    long lowSpeedBytes = 64;         // bytes per second ...
    long lowSpeedTime = 10;          // ... for this many seconds aborts
    int maxRedirects = 5;
    size_t maxBytes = 1 << 20;       // body cap
    int maxImageSide = 4096;         // pixels (Image only)
    static Limits fromSettings(BodyKind kind);
};

class Fetch final : public Completion {
public:
    const std::string& url() const { return m_url; }
    BodyKind kind() const { return m_kind; }
    // "" when the fetch succeeded; otherwise why it failed, naming the address.
    const std::string& error() const { return m_error; }
    bool ok() const { return done() && m_error.empty(); }
    long status() const { return m_status; }          // HTTP status; 0 for file:// and failures
    std::string text() const { return std::string(m_body.begin(), m_body.end()); }
    const std::vector<uint8_t>& bytes() const { return m_body; }
    // Image fetches: the decoded body (empty when the fetch failed).
    const DecodedImage& image() const { return m_image; }

    // Drops the transfer: a fetch nobody needs any more completes with an error at
    // once and its body is freed (a scene being left; the owner going away).
    void cancel();

    Fetch(std::string url, BodyKind kind, Limits limits);   // use get()
    ~Fetch();
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

private:
    friend struct Pump;
    friend std::shared_ptr<Fetch> get(std::string_view, BodyKind, const Limits&);
    void finish(std::string error);

    std::string m_url;
    BodyKind m_kind;
    Limits m_limits;
    std::string m_error;
    long m_status = 0;
    std::vector<uint8_t> m_body;
    DecodedImage m_image;
    void* m_easy = nullptr;          // the transfer while it runs
    char m_curlError[256] = {};
    bool m_overCap = false;
};

// Starts a GET of an http://, https:// or file:// address. Any other address, or
// one with spaces or control characters, gives a fetch that is already complete
// with its error. Never returns null.
std::shared_ptr<Fetch> get(std::string_view url, BodyKind kind = BodyKind::Text);
std::shared_ptr<Fetch> get(std::string_view url, BodyKind kind, const Limits& limits);

// Moves every running transfer on and completes the finished ones (NetSystem calls
// it each frame; tests without an engine may call it themselves). Never blocks.
void poll();
// Fetches still running.
int inFlight();
// Blocks until every fetch has completed or `seconds` passed (tools and tests only;
// game code awaits its fetches instead).
void waitAll(double seconds);

// Whether the address is http:// or https:// (what a remote feed may point at).
bool isRemoteAddress(std::string_view url);

// Decodes PNG or JPEG bytes. The reason when they do not decode (Code::BadData) or a
// side is above maxSide (Code::OutOfRange, checked from the header before any pixel
// is decoded; also for more than 1 GiB of bytes).
Result<DecodedImage> decodeImage(const uint8_t* data, size_t size, int maxSide);

// Pumps the transfers in phase 1 of every frame, so routines waiting on a fetch
// resume in phase 4 of the frame it completed in.
class NetSystem final : public Subsystem {
public:
    void beginFrame() override { poll(); }
};

}  // namespace platform::net
