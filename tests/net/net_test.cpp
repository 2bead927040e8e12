// Fetches against a real server on 127.0.0.1 and real files: every failure
// completes with a reason, nothing blocks a frame, caps and time-outs hold.
#include "feed_server.h"
#include "platform/core/settings.h"
#include "platform/net/net.h"
#include "platform/scene/scene.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Runs fetches against a local HTTP server that is started anew for each test, with settings
// cleared on both sides of it. A test prepares answers or limits, starts fetches with net::get and
// then drives them through pump, which calls net::poll until the given fetch is done. The results
// are read from the Fetch handle, where a failure shows up as error text and not as an exception.
// Limits have to be set before the fetches they apply to are started.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::clear();
        ASSERT_TRUE(server.start());
    }
    void TearDown() override {
        // Fetches a test left behind are given time to end while the server still answers;
        // stopping it first would turn them into connection errors.
        net::waitAll(5);
        server.stop();
        settings::clear();
    }
    // Polls as a frame loop would, until the fetch completes; reports the longest poll.
    double pump(const std::shared_ptr<net::Fetch>& f, double seconds = 10) {
        // Stays 0 when the fetch is already done, as a refused one is. Running out of time is not
        // reported here, so callers check done() or ok() afterwards.
        double longest = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!f->done() && std::chrono::steady_clock::now() < end) {
            auto t0 = std::chrono::steady_clock::now();
            net::poll();
            // Only the poll is timed; the sleep below is left out, so the result shows how long a
            // frame would have been held up.
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return longest;
    }
    tools::feed::FeedServer server;
};

TEST_F(NetTest, TextBytesAndStatus) {
    server.respond("/ad/1.json", 200, R"({"slots":[]})");
    auto f = net::get(server.url("/ad/1.json"));
    EXPECT_FALSE(f->done());   // nothing is fetched inside get()
    pump(f);
    ASSERT_TRUE(f->ok()) << f->error();
    EXPECT_EQ(f->status(), 200);
    EXPECT_EQ(f->text(), R"({"slots":[]})");
    EXPECT_EQ(f->bytes().size(), f->text().size());
}

// Each bad answer completes with an error that names the address and the reason.
TEST_F(NetTest, BadAnswersAreErrorsWithReasons) {
    settings::setNumber("net.totalTimeout", 5);
    settings::setNumber("net.lowSpeedTime", 2);
    settings::setNumber("net.lowSpeedBytes", 64);
    settings::setNumber("net.maxRedirects", 2);
    // The redirect limit of 2 and the 1048576 byte cap reappear in the expected texts. The last
    // path nests four redirects, each target percent-encoded once more than the one around it;
    // every hop strips one layer, and the third hop exceeds the limit before /notjson is reached.
    struct Case {
        std::string path;
        std::string reason;   // a part of the error text
    } cases[] = {
        {"/status/404", "HTTP 404"},
        {"/status/500", "HTTP 500"},
        {"/big/10485760", "body larger than 1048576 bytes"},
        {"/drip/100?ms=1000", "too slow"},
        {"/halfclose/4000", "2000 bytes remaining"},
        {"/redirect?to=file:///etc/passwd", "\"file\" not supported"},
        {"/redirect?to=ftp://127.0.0.1/x", "\"ftp\" not supported"},
        {"/redirect?to=/redirect%3Fto%3D/redirect%253Fto%253D/redirect%25253Fto%25253D/notjson", "Maximum (2) redirects"},
    };
    std::vector<std::shared_ptr<net::Fetch>> fetches;
    // All are started before the first is pumped. The vector keeps the order of the cases, so
    // index i ties a fetch to its expected reason.
    for (const Case& c : cases) fetches.push_back(net::get(server.url(c.path)));
    for (size_t i = 0; i < fetches.size(); ++i) {
        pump(fetches[i]);
        const auto& f = fetches[i];
        ASSERT_TRUE(f->done()) << cases[i].path;
        EXPECT_FALSE(f->error().empty()) << cases[i].path;
        EXPECT_NE(f->error().find(f->url()), std::string::npos) << f->error();
        EXPECT_NE(f->error().find(cases[i].reason), std::string::npos) << cases[i].path << ": " << f->error();
        // The cap holds for what is kept as well as for the message: the big body is ten times 1
        // << 20 bytes.
        EXPECT_LE(f->bytes().size(), 1u << 20);
    }
}

TEST_F(NetTest, DripAgainstTotalTimeOut) {
    settings::setNumber("net.totalTimeout", 0.5);
    // No transfer can be slower than 0 bytes, so the low-speed rule cannot end this fetch and the
    // total limit of 0.5 has to.
    settings::setNumber("net.lowSpeedBytes", 0);
    auto t0 = std::chrono::steady_clock::now();
    auto f = net::get(server.url("/drip/50?ms=100"));
    double longest = pump(f);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(f->done());
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(f->error().find("imed out"), std::string::npos) << f->error();
    EXPECT_LT(took, 3.0);
    EXPECT_LT(longest, 0.25);   // a poll never waits for the slow server
}

TEST_F(NetTest, RefusedAddresses) {
    for (const char* url : {"ftp://127.0.0.1/x", "javascript:alert(1)", "", "relative/path.json",
                            "http://127.0.0.1/a b", "http://127.0.0.1/\x01", "file:relative"}) {
        auto f = net::get(url);
        // No poll has run: a refused address completes inside get() and, as the count after the
        // loop shows, is not left in flight.
        ASSERT_TRUE(f->done()) << url;
        EXPECT_NE(f->error().find("refused"), std::string::npos) << url << ": " << f->error();
    }
    EXPECT_EQ(net::inFlight(), 0);
}

TEST_F(NetTest, FileReadsAndImages) {
    // The process id keeps test runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("kb_net_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before a fetch reads them.
        std::ofstream(dir / "feed.json") << R"({"slots":[1]})";
        std::ofstream(dir / "junk.png") << "not a png";
        std::ofstream(dir / "huge.png", std::ios::binary) << tools::feed::pngHeaderOnly(20000, 20000);
    }
    auto text = net::get("file://" + (dir / "feed.json").string());
    auto missing = net::get("file://" + (dir / "nothing.json").string());
    auto junk = net::get("file://" + (dir / "junk.png").string(), net::BodyKind::Image);
    auto huge = net::get("file://" + (dir / "huge.png").string(), net::BodyKind::Image);
    auto served = net::get(server.url("/hugepng"), net::BodyKind::Image);
    auto notPng = net::get(server.url("/notpng.png"), net::BodyKind::Image);
    // The list holds pointers to the handles, which avoids copying the shared pointers.
    for (auto* f : {&text, &missing, &junk, &huge, &served, &notPng}) pump(*f);
    EXPECT_TRUE(text->ok()) << text->error();
    EXPECT_EQ(text->text(), R"({"slots":[1]})");
    EXPECT_FALSE(missing->error().empty());
    EXPECT_NE(junk->error().find("not an image"), std::string::npos) << junk->error();
    EXPECT_NE(huge->error().find("20000 x 20000"), std::string::npos) << huge->error();
    EXPECT_NE(served->error().find("20000 x 20000"), std::string::npos) << served->error();
    EXPECT_NE(notPng->error().find("not an image"), std::string::npos) << notPng->error();
    for (auto* f : {&junk, &huge, &served, &notPng}) EXPECT_TRUE((*f)->image().empty());
    fs::remove_all(dir);
}

// The decoder says what kind of refusal each is: bytes that are no image, or a side
// past the cap (read from the header, before any pixel).
TEST(NetImages, DecodeRefusalsCarryTheirCode) {
    const std::string huge = tools::feed::pngHeaderOnly(20000, 20000);
    const std::string junk = "not a png";
    struct Case {
        const char* what;
        const std::string* bytes;
        Code code;
    };
    for (const Case& c : {Case{"no bytes", nullptr, Code::BadData}, Case{"junk", &junk, Code::BadData},
                          Case{"a side past the cap", &huge, Code::OutOfRange}}) {
        const auto* data = c.bytes ? reinterpret_cast<const uint8_t*>(c.bytes->data()) : nullptr;
        const Result<net::DecodedImage> img = net::decodeImage(data, c.bytes ? c.bytes->size() : 0, 4096);
        EXPECT_EQ(img.code(), c.code) << c.what << ": " << img.error();
    }
}

namespace {
std::string encoded(bool jpeg, int w, int h, int channels) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * size_t(channels), 77);
    std::string out;
    auto put = [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size)); };
    if (jpeg) stbi_write_jpg_to_func(put, &out, w, h, channels, px.data(), 90);
    else stbi_write_bmp_to_func(put, &out, w, h, channels, px.data());
    return out;
}
Result<net::DecodedImage> decode(const std::string& bytes, int maxSide = 4096, size_t maxBytes = size_t(64) << 20) {
    return net::decodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), maxSide, maxBytes);
}
}  // namespace

// A PNG's pixel data may inflate to exactly what its size needs and not a byte more:
// the bound is found before the decoder inflates anything, so a bomb costs a window's
// worth of work. One byte fewer is the decoder's own refusal, which shows the needs
// below (worked out by hand, interlaced passes and packed bits included) are exact.
TEST(NetImages, PixelDataMayInflateToWhatTheSizeNeedsAndNoMore) {
    struct Case {
        const char* what;
        uint32_t w, h;
        uint8_t depth, colour;
        bool interlaced;
        size_t need;
    } cases[] = {
        {"3 x 2 RGBA", 3, 2, 8, 6, false, 2 * (1 + 12)},
        {"5 x 3 grey, 1 bit", 5, 3, 1, 0, false, 3 * (1 + 1)},
        {"7 x 2 palette, 4 bits", 7, 2, 4, 3, false, 2 * (1 + 4)},
        {"2 x 2 grey and alpha, 16 bits", 2, 2, 16, 4, false, 2 * (1 + 8)},
        // Passes of 2x2, 1x2, 3x1, 2x3, 5x2, 4x5 and 9x4 pixels of 6 bytes each.
        {"9 x 9 RGB, 16 bits, interlaced", 9, 9, 16, 2, true, 26 + 14 + 19 + 39 + 62 + 125 + 220},
        {"1 x 1 RGBA, interlaced", 1, 1, 8, 6, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<net::DecodedImage> exact = decode(tools::feed::pngOfZeros(c.w, c.h, c.depth, c.colour, c.interlaced, c.need));
        ASSERT_TRUE(exact) << exact.error();
        EXPECT_EQ(exact.value().width, int(c.w));
        EXPECT_EQ(exact.value().rgba.size(), size_t(c.w) * c.h * 4);
        const Result<net::DecodedImage> over = decode(tools::feed::pngOfZeros(c.w, c.h, c.depth, c.colour, c.interlaced, c.need + 1));
        EXPECT_EQ(over.code(), Code::BadData);
        EXPECT_NE(over.error().find("inflates past the " + std::to_string(c.need) + " bytes"), std::string::npos) << over.error();
        const Result<net::DecodedImage> under = decode(tools::feed::pngOfZeros(c.w, c.h, c.depth, c.colour, c.interlaced, c.need - 1));
        EXPECT_EQ(under.code(), Code::BadData) << "the decoder takes fewer bytes than the need worked out";
    }
}

// Bombs and pixels past the caps are refused from the header and a bounded inflate;
// what is neither PNG nor JPEG is not decoded at all.
TEST(NetImages, BombsAndOversizedPixelsAreRefusedBeforeDecoding) {
    struct Case {
        const char* what;
        std::string bytes;
        int maxSide;
        size_t maxBytes;
        Code code;        // Code::Failed: decodes
        const char* why;
    } cases[] = {
        {"1 x 1 inflating to 64 MB", tools::feed::pngBomb(1, 1, size_t(64) << 20), 4096, size_t(64) << 20, Code::BadData, "inflates past the 5 bytes"},
        {"512 x 512 inflating to 16 MB", tools::feed::pngBomb(512, 512, size_t(16) << 20), 4096, size_t(64) << 20, Code::BadData, "inflates past"},
        {"2048 x 2048 against 8 MB", tools::feed::pngHeaderOnly(2048, 2048), 4096, size_t(8) << 20, Code::OutOfRange, "would decode to 16777216 bytes"},
        {"16-bit RGBA counts two bytes a sample", tools::feed::pngOfZeros(1024, 1024, 16, 6, false, 1024 * (1 + 8192)), 4096, size_t(4) << 20, Code::OutOfRange, "would decode to 8388608 bytes"},
        {"a side past the cap", tools::feed::pngHeaderOnly(1025, 10), 1024, size_t(64) << 20, Code::OutOfRange, "1025 x 10 is larger than 1024"},
        {"a JPEG", encoded(true, 16, 8, 3), 1024, size_t(64) << 20, Code::Failed, ""},
        {"a JPEG past the byte cap", encoded(true, 64, 64, 3), 1024, 4096, Code::OutOfRange, "would decode to"},
        {"a BMP", encoded(false, 4, 4, 3), 1024, size_t(64) << 20, Code::BadData, "neither PNG nor JPEG"},
        {"a PNG cut after its header", tools::feed::pngHeaderOnly(4, 4).substr(0, 33), 1024, size_t(64) << 20, Code::BadData, "without pixel data"},
        // 16 lengths of 32 codes each: 512 codes, past the decoder's tables of 256.
        {"a JPEG Huffman table past 256 codes", std::string("\xff\xd8\xff\xc4\x02\x13\x00", 7) + std::string(16, '\x20') + std::string(512, '\x01'),
         1024, size_t(64) << 20, Code::BadData, "Huffman table of 512 codes"},
        // Cut short after two lengths: the rest read as zeros, 216 + 255 codes (found by fuzzing).
        {"a JPEG Huffman table cut short", std::string("\xff\xd8\xff\xc4\xff\x0f\x00\xd8\xff", 9), 1024, size_t(64) << 20,
         Code::BadData, "Huffman table of 471 codes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<net::DecodedImage> img = decode(c.bytes, c.maxSide, c.maxBytes);
        if (c.code == Code::Failed) {
            ASSERT_TRUE(img) << img.error();
            EXPECT_FALSE(img.value().empty());
            continue;
        }
        EXPECT_EQ(img.code(), c.code) << img.error();
        EXPECT_NE(img.error().find(c.why), std::string::npos) << img.error();
        EXPECT_NE(img.error().find(c.code == Code::BadData ? "not an image" : "image of"), std::string::npos) << img.error();
    }
}

// The server's bomb (a 1 MB body that inflates to 1 GB) fails as a fetch, with no pixels.
TEST_F(NetTest, BombFetchFails) {
    auto f = net::get(server.url("/bomb.png"), net::BodyKind::Image);
    pump(f, 30);
    ASSERT_TRUE(f->done());
    EXPECT_GT(f->bytes().size(), 1000000u);
    EXPECT_NE(f->error().find("inflates past the 5 bytes"), std::string::npos) << f->error();
    EXPECT_TRUE(f->image().empty());
}

// Image bodies are decoded on the worker: a fetch whose transfer has ended waits for its
// pixels over later polls, counts as in flight meanwhile, and a cancel then completes it
// at once for good (the pixels, when they come, are dropped).
TEST_F(NetTest, ImagesDecodeOffThePollAndCancelWhileDecoding) {
    std::vector<uint8_t> noise(size_t(1024) * 1024 * 4);
    uint32_t x = 12345;
    for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    std::string body;
    stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size)); },
                           &body, 1024, 1024, 4, noise.data(), 1024 * 4);
    server.respond("/noise.png", 200, body, "image/png");
    net::Limits limits;
    limits.maxBytes = body.size() + 1;
    std::vector<std::shared_ptr<net::Fetch>> fetches;
    for (int i = 0; i < 4; ++i) fetches.push_back(net::get(server.url("/noise.png"), net::BodyKind::Image, limits));
    int caughtDecoding = 0, cancelled = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end &&
           std::any_of(fetches.begin(), fetches.end(), [](const auto& f) { return !f->done(); })) {
        net::poll();
        for (size_t i = 0; i < fetches.size(); ++i) {
            const auto& f = fetches[i];
            if (f->done() || f->status() != 200) continue;
            ++caughtDecoding;   // the transfer is over, the pixels are not back yet
            EXPECT_GE(net::inFlight(), 1);
            if (i % 2 == 1) {
                f->cancel();
                ++cancelled;
                EXPECT_TRUE(f->done());
            }
        }
    }
    for (int i = 0; i < 20; ++i) net::poll();
    net::waitAll(5);
    EXPECT_GE(caughtDecoding, 1) << "no image was seen between its transfer and its pixels";
    for (size_t i = 0; i < fetches.size(); ++i) {
        const auto& f = fetches[i];
        ASSERT_TRUE(f->done());
        if (f->error().find("cancelled") != std::string::npos) {
            EXPECT_TRUE(f->image().empty());
            continue;
        }
        ASSERT_TRUE(f->ok()) << f->error();
        EXPECT_EQ(f->image().width, 1024);
        EXPECT_EQ(f->image().rgba, noise);
        EXPECT_EQ(f->bytes().size(), body.size());   // the body is back with the pixels
    }
    EXPECT_EQ(net::inFlight(), 0);
    (void)cancelled;
}

// The address after redirects is what the body came from.
TEST_F(NetTest, FinalAddressFollowsRedirects) {
    server.respond("/feeds/x/1.json", 200, "{}");
    auto redirected = net::get(server.url("/redirect?to=/feeds/x/1.json"));
    auto direct = net::get(server.url("/feeds/x/1.json"));
    pump(redirected);
    pump(direct);
    ASSERT_TRUE(redirected->ok()) << redirected->error();
    EXPECT_EQ(redirected->url(), server.url("/redirect?to=/feeds/x/1.json"));
    EXPECT_EQ(redirected->finalUrl(), server.url("/feeds/x/1.json"));
    EXPECT_EQ(direct->finalUrl(), direct->url());
}

// A routine waits for a fetch; the engine's frames pump it (the net system joins the engine).
TEST_F(NetTest, RoutinesAwaitFetches) {
    server.respond("/a", 200, "hello", "text/plain");
    // The routine suspends at co_await and fills got only after the fetch completes. An error is
    // stored there too, so a failed fetch also ends the loop below and shows its reason in the
    // comparison.
    struct Waiter : Behaviour {
        std::string got;
        std::shared_ptr<net::Fetch> fetch;
        std::string url;
        Routine run() {
            fetch = net::get(url);
            co_await WaitFor{fetch};
            got = fetch->ok() ? fetch->text() : fetch->error();
        }
        void start() override { startRoutine(run()); }
    };
    Engine engine;
    auto* w = GameObject::create("W")->addComponent<Waiter>();
    w->url = server.url("/a");
    // The 1/60 s is game time only. Real time for the server comes from the sleeps: 600 frames of
    // at least 2 ms give it 1.2 s or more.
    for (int i = 0; i < 600 && w->got.empty(); ++i) {
        engine.frame(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(w->got, "hello");
    EXPECT_NE(engine.subsystem<net::NetSystem>(), nullptr);
}

TEST_F(NetTest, CancelCompletesAtOnce) {
    auto f = net::get(server.url("/drip/100?ms=50"));
    // One poll gets the transfer going; the cancel must then complete it without another.
    net::poll();
    f->cancel();
    EXPECT_TRUE(f->done());
    EXPECT_NE(f->error().find("cancelled"), std::string::npos);
    EXPECT_EQ(net::inFlight(), 0);
}

}  // namespace
