// What reading a feed costs in memory: every allocation of this program is counted
// (operator new is replaced here, which is why these tests have a program of their
// own), so the peak of a parse and what a manager keeps can be held against a bound.
#include "cpx_fixture.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> g_live{0}, g_peak{0};

void* counted(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) return nullptr;
    const long long now = g_live += (long long)malloc_usable_size(p);
    for (long long peak = g_peak; now > peak && !g_peak.compare_exchange_weak(peak, now);) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    g_live -= (long long)malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace cpxtest {
namespace {

// A feed of two slots beside a key the feed ignores, nested 300,000 arrays deep.
std::string deepFeed(const std::string& first, const std::string& second) {
    std::string body = feed({{"21", "https://s/?id=b", second}, {"11", "https://s/?id=a", first}});
    body.pop_back();   // the closing brace
    body += ",\"ignored\":" + std::string(300000, '[') + std::string(300000, ']') + "}";
    return body;
}

// The parse builds no tree of the document: a deep key it ignores costs next to nothing.
TEST(CpxFeedMemory, AnIgnoredDeepKeyCostsTheParseNextToNothing) {
    const std::string body = deepFeed("https://cdn/a.png", "https://cdn/b.png");
    std::vector<CPX_Slot> doc;
    std::string why;
    const long long before = g_live;
    g_peak = before;
    ASSERT_TRUE(CPX_ParseFeed(body, doc, why)) << why;
    const long long peak = g_peak - before;
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[1].imgurl, "https://cdn/a.png");
    // The lexer keeps a run of brackets as one token, so the parse costs a few times the
    // body; a tree of the document took some 60 bytes a level (17.8 MB here).
    EXPECT_LT(peak, 4 * (long long)body.size()) << "the parse of a " << body.size() << "-byte feed peaked at " << peak << " bytes";
}

// A manager keeps its slots and banners, not the feeds it read: with both lists ready,
// what it holds is far below the feeds' size.
TEST_F(CpxTest, AManagerKeepsOnlyTheSlotsOfItsFeeds) {
    server.respond("/ad/1.json", 200, deepFeed(image("a"), image("b")));
    engine->frame(1.0f / 60);
    const long long before = g_live;
    CPX_Manager* m = manager(server.url("/ad/1.json"));
    ASSERT_TRUE(bothReady(m));
    settle(1);
    ASSERT_EQ(m->Main_BannerURLs.size(), 2u);
    const long long held = g_live - before;
    EXPECT_LT(held, 512 << 10) << "a manager of two " << 600000 << "-byte feeds holds " << held << " bytes";
}

}  // namespace
}  // namespace cpxtest
