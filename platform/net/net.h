// Network fetches: HTTP(S) GETs and file:// reads, delivered on the main thread.
//
//   auto f = platform::net::get(url, platform::net::BodyKind::Text);
//   co_await platform::WaitFor{f};                 // a routine waits; nothing blocks
//   if (!f->error().empty()) log::error(f->error());
//   else use(f->text());
//
// Transfers run inside libcurl's multi interface, pumped once per frame by the
// NetSystem subsystem (added to the current engine by the first get()), so a frame
// never waits for the network. Image bodies of more than 256 KiB of pixels are
// decoded on one worker thread of this module, which does nothing but turn bytes
// into pixels; the fetch completes at a later poll, on the main thread, once its
// pixels are back. Smaller PNGs (a 512 x 128 banner) are decoded at the poll that
// ends their transfer, well under a millisecond. A fetch completes exactly once;
// from then on its error text, status and body stay as they are.
//
// Every failure is a completed fetch with a reason in error(), never a throw or a
// hang: a refused address, a connect or total time-out, a transfer slower than the
// low-speed limit, a body over its cap, an HTTP status of 400 or more, a redirect to
// anything but http/https or past the redirect limit, a body that is not an image
// (BodyKind::Image) or one larger than the image caps (see decodeImage).
//
// Limits are read from settings at each get() (seconds and bytes):
//   net.connectTimeout (5)   net.totalTimeout (15)
//   net.lowSpeedBytes (64) per second over net.lowSpeedTime (10) seconds aborts
//   net.maxRedirects (5)
//   net.feedMaxBytes (1048576) for Text and Bytes, net.imageMaxBytes (2097152) for Image
//   net.imageMaxSide (4096) pixels, either side
// and Limits::maxDecodedBytes (64 MiB) bounds what an image may decode to.
#pragma once

#include "platform/core/status.h"
#include "platform/scene/routine.h"
#include "platform/scene/scene.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
    size_t maxDecodedBytes = size_t(64) << 20;   // what the pixels may decode to (Image only)
    static Limits fromSettings(BodyKind kind);
};

class Fetch final : public Completion, public std::enable_shared_from_this<Fetch> {
public:
    const std::string& url() const { return m_url; }
    // The address the body came from: url() after the redirects followed (what a
    // relative address in the body is relative to). url() itself until the transfer ends.
    const std::string& finalUrl() const { return m_finalUrl.empty() ? m_url : m_finalUrl; }
    BodyKind kind() const { return m_kind; }
    // "" when the fetch succeeded; otherwise why it failed, naming the address.
    const std::string& error() const { return m_error; }
    bool ok() const { return done() && m_error.empty(); }
    long status() const { return m_status; }          // HTTP status; 0 for file:// and failures
    std::string text() const { return std::string(m_body.begin(), m_body.end()); }
    const std::vector<uint8_t>& bytes() const { return m_body; }
    // Image fetches: the decoded body (empty when the fetch failed).
    const DecodedImage& image() const { return m_image; }
    // Moves the decoded body out (image() is empty after), so its pixels are not copied.
    DecodedImage takeImage() { return std::exchange(m_image, DecodedImage{}); }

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
    // The decode worker's answer for this fetch's body, handed back at a poll.
    void decoded(std::vector<uint8_t> body, Result<DecodedImage> image);

    std::string m_url, m_finalUrl;
    BodyKind m_kind;
    Limits m_limits;
    std::string m_error;
    long m_status = 0;
    std::vector<uint8_t> m_body;
    DecodedImage m_image;
    void* m_easy = nullptr;          // the transfer while it runs
    char m_curlError[256] = {};
    bool m_overCap = false;
    bool m_decoding = false;         // the body is with the decode worker
};

// Starts a GET of an http://, https:// or file:// address. Any other address, or
// one with spaces or control characters, gives a fetch that is already complete
// with its error. Never returns null.
std::shared_ptr<Fetch> get(std::string_view url, BodyKind kind = BodyKind::Text);
std::shared_ptr<Fetch> get(std::string_view url, BodyKind kind, const Limits& limits);

// Moves every running transfer on and completes the finished ones, image fetches
// whose pixels the decode worker has handed back included (NetSystem calls it each
// frame; tests without an engine may call it themselves). Never blocks.
void poll();
// Fetches still running or being decoded.
int inFlight();
// Blocks until every fetch has completed or `seconds` passed (tools and tests only;
// game code awaits its fetches instead).
void waitAll(double seconds);

// Whether the address is http:// or https:// (what a remote feed may point at).
bool isRemoteAddress(std::string_view url);

// Decodes PNG or JPEG bytes (nothing else) to RGBA. Before any pixel is decoded, the
// header is held against the caps: a side above maxSide, or pixels that would decode
// to more than maxDecodedBytes (width x height x 4 as handed out, and width x height x
// channels x bytes per sample as the decoder first makes them), are Code::OutOfRange;
// so are more than 1 GiB of bytes. A PNG's pixel data is then inflated through a small
// fixed window and counted: data that inflates past the bytes its width and height
// need (a decompression bomb), or does not inflate, is Code::BadData ("not an image"),
// as is a JPEG Huffman table of more than 256 codes (past the decoder's arrays) and
// anything that does not decode.
Result<DecodedImage> decodeImage(const uint8_t* data, size_t size, int maxSide,
                                 size_t maxDecodedBytes = size_t(64) << 20);

// Pumps the transfers in phase 1 of every frame, so routines waiting on a fetch
// resume in phase 4 of the frame it completed in.
class NetSystem final : public Subsystem {
public:
    void beginFrame() override { poll(); }
};

}  // namespace platform::net
