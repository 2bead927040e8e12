// A local cross-promotion feed server for demos and benchmarks.
// Usage: kb_feed_server [--root DIR] [--port N] [--delay-ms N]
//   serves DIR (default assets/crosspromo) on 127.0.0.1:N (default 8089), each
//   answer delayed by N ms; misbehaving routes are listed in feed_server.h.
#include "feed_server.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

const char* const kUsage =
    "usage: kb_feed_server [--root DIR] [--port N] [--delay-ms N]\n"
    "  serves DIR (default assets/crosspromo) on 127.0.0.1:N (default 8089), each\n"
    "  answer delayed by N ms; misbehaving routes are listed in feed_server.h.\n";

int main(int argc, char** argv) {
    std::string root = "assets/crosspromo";
    int port = 8089, delay = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) root = argv[++i];
        else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) delay = std::atoi(argv[++i]);
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    tools::feed::FeedServer server(root);
    server.setDelayMs(delay);
    if (!server.start(port)) {
        std::fprintf(stderr, "kb_feed_server: cannot serve %s on 127.0.0.1:%d\n", root.c_str(), port);
        return 1;
    }
    std::printf("serving %s at %s\n", root.c_str(), server.url("/").c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}
