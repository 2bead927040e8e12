// Opening addresses on a Linux desktop: xdg-open, started without a shell and reaped at a
// later call, never waited for on the frame.
#include "platform/device/open_url.h"

#include "platform/core/log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace platform::device::system {

namespace {

std::vector<pid_t>& openers() {   // started xdg-open processes not yet reaped
    static std::vector<pid_t> v;
    return v;
}

void reapOpeners() {
    auto& v = openers();
    v.erase(std::remove_if(v.begin(), v.end(), [](pid_t p) {
                int status = 0;
                return waitpid(p, &status, WNOHANG) != 0;
            }),
            v.end());
}

}  // namespace

bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

void openWithSystem(const std::string& url) {
    reapOpeners();
    // argv is built from the address as one argument: no shell sees it.
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        log::error(std::string("device: cannot start xdg-open: ") + std::strerror(rc));
        return;
    }
    // xdg-open hands over to the browser and exits.
    openers().push_back(pid);
}

}  // namespace platform::device::system
