// A program run as its own process, the way a player or a packager starts it: a scratch
// home (a temporary folder holding HOME and every XDG folder, removed at the end), standard
// input fed from text, what it printed kept, no display. The program, install and options
// tests share it.
#pragma once

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Outcome {
    int code = -1;   // the exit code, or 128 + the signal that ended it
    std::string out, err;
    // One JSON value a line of standard output (the console's answers).
    std::vector<nlohmann::json> answers() const {
        std::vector<nlohmann::json> a;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) a.push_back(nlohmann::json::parse(l));
        return a;
    }
};

class ScratchHome {
public:
    explicit ScratchHome(const std::string& prefix = "kb-app") {
        std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        root = mkdtemp(buf.data());
    }
    ~ScratchHome() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    // Runs `argv` (argv[0] a path, or a name looked up on PATH) with `stdinText` on its standard
    // input, in `cwd` (the test's own folder when empty). Its HOME and XDG folders are inside the
    // scratch folder; no display, no assets or install folder from the test's environment, a
    // null sound device; `env` is added last.
    Outcome run(const std::vector<std::string>& argv, const std::string& stdinText = "",
                const std::map<std::string, std::string>& env = {}, const fs::path& cwd = {}) const {
        const fs::path in = root / "stdin", out = root / "stdout", err = root / "stderr";
        std::ofstream(in) << stdinText;
        const pid_t pid = fork();
        if (pid == 0) {
            const int fi = open(in.c_str(), O_RDONLY), fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                      fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fi, 0);
            dup2(fo, 1);
            dup2(fe, 2);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            setenv("HOME", root.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
            setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
            setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
            setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "KB_LOG_QUIET", "KB_ASSETS", "DESTDIR"})
                unsetenv(name);
            setenv("ALSOFT_DRIVERS", "null", 1);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<std::string> copy = argv;
            std::vector<char*> args;
            for (std::string& a : copy) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Outcome r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = readFile(out);
        r.err = readFile(err);
        return r;
    }

    fs::path root;
};

}  // namespace apptest
