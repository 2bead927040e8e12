// Every program of tools/ and bench/ and every script answers --help (and -h) with its
// usage on standard output and exit 0, touching nothing, and a bad argument with its
// usage on standard error and exit 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs each listed command in a child process and judges it by its exit code, its output and what
// it left on disk. Each Command that commands() lists becomes one test of the Help suite. run()
// forks, sends the child's output to files under logs, waits for it to end and hands both texts
// back in a Result. The fixture makes a fresh temporary root per test and keeps cwd apart from
// logs, so the emptiness check sees only what the command wrote.
struct Command {
    std::string name;
    std::vector<std::string> argv;   // the program and the arguments before the one tested
    bool checksArguments = true;     // false: its arguments go on to another program (ctest)
};

// Test names show the command's name, not its bytes.
void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

// Must be an absolute path: run() changes directory before execvp, so a relative one would no
// longer lead to the scripts.
const std::string kSource = KB_SOURCE_DIR;

std::vector<Command> commands() {
    std::vector<Command> c = {
#include "help_programs.inc"
    };
    const std::string py = "python3";
    c.push_back({"make_sounds_py", {py, kSource + "/tools/sounds/make_sounds.py"}});
    c.push_back({"make_ads_files_py", {py, kSource + "/tools/content/ads/make_ads_files.py"}});
    c.push_back({"check_layers_py", {py, kSource + "/scripts/check-layers.py"}});
    c.push_back({"check_system_calls_py", {py, kSource + "/scripts/check-system-calls.py"}});
    c.push_back({"soak_py", {py, kSource + "/scripts/soak.py"}});
    c.push_back({"compare_py", {py, kSource + "/bench/traffic/compare.py"}});
    c.push_back({"against_sumo_py", {py, kSource + "/bench/traffic/against_sumo.py"}});   // without sumo installed too
    c.push_back({"fuzz_sh", {kSource + "/scripts/fuzz.sh"}});
    c.push_back({"soak_sh", {kSource + "/scripts/soak.sh"}});
    c.push_back({"install_deps_sh", {kSource + "/scripts/install-deps.sh"}});
    c.push_back({"package_deb_sh", {kSource + "/scripts/package-deb.sh"}});
    c.push_back({"ubsan_clang_sh", {kSource + "/scripts/ubsan-clang.sh"}, false});
    c.push_back({"regenerate_content_sh", {kSource + "/tools/regenerate-content.sh"}});
    c.push_back({"regenerate_crosspromo_sh", {kSource + "/tools/content/crosspromo/regenerate.sh"}});
    c.push_back({"regenerate_ui_sh", {kSource + "/tools/content/ui/regenerate.sh"}});
    c.push_back({"run_tests", {kSource + "/run-tests"}, false});
    return c;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Only a line that begins with the lower-case word counts, because rfind with position 0 tests
// nothing but the start; an indented or capitalised one is refused.
bool hasUsageLine(const std::string& text) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("usage: ", 0) == 0) return true;
    return false;
}

struct Result {
    int code = -1;
    std::string out, err;
};

// Runs the command with one more argument in `cwd`, with no display and standard input closed.
Result run(const Command& c, const std::string& arg, const fs::path& cwd, const fs::path& logs) {
    const fs::path out = logs / "stdout", err = logs / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        // O_TRUNC clears the text of the previous run, since one test calls run() up to three
        // times with the same logs folder.
        const int fi = open("/dev/null", O_RDONLY), fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                  fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        // 126 here and 127 after a failed execvp match neither 0 nor 2, so a command that could
        // not start fails the test. _exit leaves without running the exit handlers copied from the
        // test process.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::vector<std::string> args = c.argv;
        args.push_back(arg);
        // These pointers lead into args, which must stay unchanged until execvp; the null entry
        // ends the list.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A name without a slash, such as python3, is looked up in PATH.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    // A child killed by a signal gets 128 plus the signal's number, as in a shell: signal 11 gives
    // 139.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

class Help : public ::testing::TestWithParam<Command> {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "kb-help-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        fs::create_directories(root / "cwd");
        fs::create_directories(root / "logs");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

TEST_P(Help, AnswersUsageOnStdoutAndRefusesABadArgument) {
    const Command& c = GetParam();
    for (const std::string arg : {"--help", "-h"}) {
        SCOPED_TRACE(arg);
        const Result r = run(c, arg, root / "cwd", root / "logs");
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(hasUsageLine(r.out)) << r.out << r.err;
        // Nothing written where it ran (no output folder named "--help").
        EXPECT_TRUE(fs::is_empty(root / "cwd"));
    }
    if (!c.checksArguments) return;
    const Result r = run(c, "--no-such-option", root / "cwd", root / "logs");
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(root / "cwd"));
}

// The command's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Programs, Help, ::testing::ValuesIn(commands()),
                         [](const ::testing::TestParamInfo<Command>& i) { return i.param.name; });

}  // namespace
