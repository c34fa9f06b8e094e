// The client in tmux, whose panes answer the colour question with their window-style
// background: light and dark, read back from the pane as a person would see it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "moverdeck/term/terminal_colors.hpp"
#include "moverdeck/test/screen_model.hpp"

namespace moverdeck {
namespace {

using namespace std::chrono_literals;
using test::Color;

// Runs a command and returns what it printed on standard output.
std::string run(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

// The python WebSocket server of the end-to-end tests, sending one snapshot; killed when
// destroyed.
class FeedServer {
public:
    FeedServer() {
        path_ = testing::TempDir() + "terminal_feed_" + std::to_string(::getpid()) + ".jsonl";
        std::ofstream messages(path_);
        messages << R"({"type":"snapshot","symbols":[)";
        for (int i = 0; i < 30; ++i) {
            char row[256];
            std::snprintf(row, sizeof row,
                          R"(%s{"sym":"R%02d","name":"Row %d","last":%d.5,"chg":%d,"vol":%d,"rvol":%d.5,)"
                          R"("gap":%d,"hod":1,"hodc":%d,"dvol":%d,"tc":1,"vpm":1,"sector":"Energy"})",
                          i ? "," : "", i, i, 10 + i, i % 3 - 1, 1000 + i, i % 3, i % 3 - 1, i % 2,
                          5000 * (i + 1));
            messages << row;
        }
        messages << "]}\n";
        messages.close();
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl("/usr/bin/python3", "python3", MOVERDECK_REPLAY_SERVER, "--messages", path_.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* f = ::fdopen(out[0], "r");
        char line[64] = {};
        if (!std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %hu", &port_) != 1)
            ADD_FAILURE() << "the feed server did not start: " << line;
        std::fclose(f);
    }
    ~FeedServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(path_.c_str());
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/api/ws/scanner"; }

private:
    pid_t pid_ = -1;
    unsigned short port_ = 0;
    std::string path_;
};

// A tmux server of its own (own socket, the repository's config) running the client in one
// 120x36 pane; the server is killed when this is destroyed.
class TmuxPane {
public:
    TmuxPane(const std::string& config, const std::string& url) {
        socket_ = testing::TempDir() + "moverdeck_tmux_" + std::to_string(::getpid()) + "_" +
                  std::to_string(counter_++);
        run({"tmux", "-S", socket_, "-f", std::string(MOVERDECK_TERMINALS_DIR "/") + config,
             "new-session", "-d", "-s", "app", "-x", "120", "-y", "36", "-e", "LANG=C.UTF-8",
             "-e", "COLORFGBG=", "-e", "NO_COLOR=", std::string(MOVERDECK_BINARY) + " --url " + url});
    }
    ~TmuxPane() {
        run({"tmux", "-S", socket_, "kill-server"});
        std::remove(socket_.c_str());
    }

    // The pane read back through an emulator: capture-pane's lines end in "\n" only.
    void capture(test::ScreenModel& screen) const {
        std::string text = run({"tmux", "-S", socket_, "capture-pane", "-p", "-e", "-N", "-t", "app"});
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::string bytes;
        for (char c : text) {
            if (c == '\n') bytes += '\r';
            bytes += c;
        }
        screen.feed(bytes);
    }

    // Polls the pane until `text` shows and the stripe is drawn.
    bool wait_for_rows(test::ScreenModel& screen, const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            test::ScreenModel fresh(36, 120);
            capture(fresh);
            if (fresh.contains(text) && fresh.contains("R28")) {
                capture(screen);
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    static inline int counter_ = 0;
    std::string socket_;
};

term::Rgb seen(const Color& c, term::Rgb default_value) {
    switch (c.kind) {
        case Color::Kind::Default: return default_value;
        case Color::Kind::Indexed: return term::xterm_palette(c.index);
        case Color::Kind::Rgb: return {c.r, c.g, c.b};
    }
    return default_value;
}

TEST(Tmux, LightPaneReadsWellEverywhere) {
    FeedServer feed;
    TmuxPane pane("tmux-light.conf", feed.url());
    test::ScreenModel screen(36, 120);
    ASSERT_TRUE(pane.wait_for_rows(screen, "Connected")) << screen.dump();
    const term::Rgb black{0, 0, 0}, white{255, 255, 255};
    std::string faint;
    int glyphs = 0;
    for (int r = 0; r < screen.rows(); ++r)
        for (int c = 0; c < screen.cols(); ++c) {
            const auto cell = screen.cell(r, c);
            if (cell.text.empty() || cell.text == " ") continue;
            ++glyphs;
            const double ratio = term::contrast_ratio(seen(cell.fg, black), seen(cell.bg, white));
            if (ratio < 3) faint += std::to_string(r) + "," + std::to_string(c) + " \"" + cell.text + "\" ";
        }
    EXPECT_GT(glyphs, 1000);
    EXPECT_TRUE(faint.empty()) << faint << "\n" << screen.dump();
    // The stripe is the light background darkened, not the dark design's near-black.
    // The table's rows start at the border; the leaders line names the same symbols.
    const auto at = screen.find("│ R28");
    ASSERT_TRUE(at);
    const auto stripe = screen.cell(at->first, at->second + 2).bg;  // R28 is the second row
    EXPECT_EQ(stripe.kind, Color::Kind::Rgb) << screen.dump();
    EXPECT_GT(term::relative_luminance(seen(stripe, white)), 0.7);
}

TEST(Tmux, DarkPaneKeepsTheDesignColours) {
    FeedServer feed;
    TmuxPane pane("tmux-dark.conf", feed.url());
    test::ScreenModel screen(36, 120);
    ASSERT_TRUE(pane.wait_for_rows(screen, "Connected")) << screen.dump();
    const auto sym = screen.find("│ R29");
    ASSERT_TRUE(sym);
    const auto first = screen.cell(sym->first, sym->second + 2);
    EXPECT_EQ(first.fg, Color::indexed(15));
    EXPECT_TRUE(first.bold);
    EXPECT_EQ(screen.cell(sym->first + 1, sym->second + 2).bg, Color::rgb(20, 20, 28)) << screen.dump();
    const auto header = screen.find(" Sym ");
    ASSERT_TRUE(header);
    EXPECT_EQ(screen.cell(header->first, header->second + 1).fg, Color::indexed(15));
}

}  // namespace
}  // namespace moverdeck
