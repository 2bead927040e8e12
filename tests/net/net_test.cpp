// Fetches against a real server on 127.0.0.1 and real files: every failure
// completes with a reason, nothing blocks a frame, caps and time-outs hold.
#include "feed_server.h"
#include "platform/core/settings.h"
#include "platform/net/net.h"
#include "platform/scene/scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::clear();
        ASSERT_TRUE(server.start());
    }
    void TearDown() override {
        net::waitAll(5);
        server.stop();
        settings::clear();
    }
    // Polls as a frame loop would, until the fetch completes; reports the longest poll.
    double pump(const std::shared_ptr<net::Fetch>& f, double seconds = 10) {
        double longest = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!f->done() && std::chrono::steady_clock::now() < end) {
            auto t0 = std::chrono::steady_clock::now();
            net::poll();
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
    for (const Case& c : cases) fetches.push_back(net::get(server.url(c.path)));
    for (size_t i = 0; i < fetches.size(); ++i) {
        pump(fetches[i]);
        const auto& f = fetches[i];
        ASSERT_TRUE(f->done()) << cases[i].path;
        EXPECT_FALSE(f->error().empty()) << cases[i].path;
        EXPECT_NE(f->error().find(f->url()), std::string::npos) << f->error();
        EXPECT_NE(f->error().find(cases[i].reason), std::string::npos) << cases[i].path << ": " << f->error();
        EXPECT_LE(f->bytes().size(), 1u << 20);
    }
}

TEST_F(NetTest, DripAgainstTotalTimeOut) {
    settings::setNumber("net.totalTimeout", 0.5);
    settings::setNumber("net.lowSpeedBytes", 0);
    auto t0 = std::chrono::steady_clock::now();
    auto f = net::get(server.url("/drip/50?ms=100"));
    double longest = pump(f);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(f->done());
    EXPECT_NE(f->error().find("imed out"), std::string::npos) << f->error();
    EXPECT_LT(took, 3.0);
    EXPECT_LT(longest, 0.25);   // a poll never waits for the slow server
}

TEST_F(NetTest, RefusedAddresses) {
    for (const char* url : {"ftp://127.0.0.1/x", "javascript:alert(1)", "", "relative/path.json",
                            "http://127.0.0.1/a b", "http://127.0.0.1/\x01", "file:relative"}) {
        auto f = net::get(url);
        ASSERT_TRUE(f->done()) << url;
        EXPECT_NE(f->error().find("refused"), std::string::npos) << url << ": " << f->error();
    }
    EXPECT_EQ(net::inFlight(), 0);
}

TEST_F(NetTest, FileReadsAndImages) {
    fs::path dir = fs::temp_directory_path() / ("kb_net_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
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

// A routine waits for a fetch; the engine's frames pump it (the net system joins the engine).
TEST_F(NetTest, RoutinesAwaitFetches) {
    server.respond("/a", 200, "hello", "text/plain");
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
    for (int i = 0; i < 600 && w->got.empty(); ++i) {
        engine.frame(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(w->got, "hello");
    EXPECT_NE(engine.subsystem<net::NetSystem>(), nullptr);
}

TEST_F(NetTest, CancelCompletesAtOnce) {
    auto f = net::get(server.url("/drip/100?ms=50"));
    net::poll();
    f->cancel();
    EXPECT_TRUE(f->done());
    EXPECT_NE(f->error().find("cancelled"), std::string::npos);
    EXPECT_EQ(net::inFlight(), 0);
}

}  // namespace
