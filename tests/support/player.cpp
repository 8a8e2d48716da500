#include "player.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The program under test: the build's kinoro. Test executables know its path
// (KINORO_BIN); the support library may not, and then takes the kinoro next to
// the tests folder that holds the running test executable.
std::string default_program()
{
#ifdef KINORO_BIN
    return KINORO_BIN;
#else
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "kinoro").string();
#endif
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

Player::Player(const std::vector<std::string> &args, const PlayerEnv &env,
               const std::string &stdin_path, const std::string &program)
{
    static const bool sigpipe_ignored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)sigpipe_ignored;

    std::string prog = program.empty() ? default_program() : program;
    std::vector<std::string> argv_s{prog};
    argv_s.insert(argv_s.end(), args.begin(), args.end());

    // Tests compare the window with pictures of the 1200 x 675 window and
    // look at the player after the title's end; those of the window's own
    // sizing and of the end give these variables empty.
    std::map<std::string, std::string> set{{"SDL_VIDEODRIVER", "dummy"},
                                           {"SDL_AUDIODRIVER", "dummy"},
                                           {"KINORO_WINDOW_SIZE", "1200x675"},
                                           {"KINORO_KEEP_OPEN", "1"}};
    for (const auto &[name, value] : env)
        set[name] = value;
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (!set.count(entry.substr(0, entry.find('='))))
            env_s.push_back(entry);
    }
    for (const auto &[name, value] : set)
        env_s.push_back(name + "=" + value);

    // Everything the child needs is prepared before fork: between fork and
    // exec it may only make async-signal-safe calls.
    std::vector<char *> argv_p, env_p;
    for (auto &a : argv_s)
        argv_p.push_back(a.data());
    argv_p.push_back(nullptr);
    for (auto &e : env_s)
        env_p.push_back(e.data());
    env_p.push_back(nullptr);

    // Close-on-exec everywhere, so that no other child inherits these ends
    // (a stray copy of a write end would keep a child's input from ending).
    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
    int child_in = -1;
    if (stdin_path.empty()) {
        if (pipe2(in_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        child_in = in_pipe[0];
        in_fd = in_pipe[1];
    } else {
        // Non-blocking open: a FIFO without a writer opens at once; the child
        // then reads end-of-file until a writer comes.
        child_in = open(stdin_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (child_in < 0)
            throw std::runtime_error("cannot open " + stdin_path);
        fcntl(child_in, F_SETFL, fcntl(child_in, F_GETFL) & ~O_NONBLOCK);
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    child = fork();
    if (child == 0) {
        dup2(child_in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execve(argv_p[0], argv_p.data(), env_p.data());
        _exit(127);
    }
    close(child_in);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (child < 0) {
        close_fd(in_fd);
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("fork failed");
    }
    reader = std::thread(&Player::collect, this, out_pipe[0], err_pipe[0]);
}

Player::~Player()
{
    close_fd(in_fd);
    if (!reap(false)) {
        kill(child, SIGKILL);
        reap(true);
    }
    reader.join();
}

// Background thread: reads both output pipes until both reach end-of-file.
void Player::collect(int out_fd, int err_fd)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            std::lock_guard<std::mutex> g(lock);
            if (i == 1) {
                err_all.append(buf, static_cast<size_t>(n));
            } else {
                out_tail.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = out_tail.find('\n')) != std::string::npos) {
                    out_lines.push_back(out_tail.substr(0, nl));
                    out_tail.erase(0, nl + 1);
                }
            }
            changed.notify_all();
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    std::lock_guard<std::mutex> g(lock);
    output_done = true;
    changed.notify_all();
}

bool Player::send(const std::string &text)
{
    size_t done = 0;
    while (in_fd >= 0 && done < text.size()) {
        ssize_t n = write(in_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return in_fd >= 0;
}

void Player::close_stdin()
{
    close_fd(in_fd);
}

std::optional<std::string> Player::next_match(const std::function<bool(const std::string &)> &match,
                                              double timeout)
{
    auto until = deadline_after(timeout);
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        while (cursor < out_lines.size()) {
            const std::string &line = out_lines[cursor++];
            if (match(line))
                return line;
        }
        // After the end of output or the deadline, the lines already taken
        // in by the loop above were the last chance.
        if (output_done || Clock::now() >= until)
            return std::nullopt;
        changed.wait_until(g, until);
    }
}

std::optional<std::string> Player::next_line(double timeout, const std::string &pattern)
{
    if (pattern.empty())
        return next_match([](const std::string &) { return true; }, timeout);
    std::regex re(pattern);
    return next_match([&re](const std::string &line) { return std::regex_search(line, re); }, timeout);
}

bool Player::wait_line(const std::string &text, double timeout)
{
    return next_match([&text](const std::string &line) { return line == text; }, timeout).has_value();
}

bool Player::wait_regex(const std::string &pattern, double timeout)
{
    return next_line(timeout, pattern).has_value();
}

std::optional<std::string> Player::wait_status(const std::string &pattern, double timeout)
{
    const std::regex want(pattern);
    std::optional<std::string> line;
    const auto end = deadline_after(timeout);
    for (;;) {
        if (!send("status\n"))
            return std::nullopt;
        line = next_line(timeout, "^INFO: status ");
        if (line && std::regex_search(*line, want))
            return line;
        if (Clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool played_out(Player &p, double timeout)
{
    return p.wait_status("^INFO: status ended", timeout).has_value();
}

std::vector<std::string> Player::lines() const
{
    std::lock_guard<std::mutex> g(lock);
    return out_lines;
}

std::string Player::partial_line() const
{
    std::lock_guard<std::mutex> g(lock);
    return out_tail;
}

std::string Player::err_text() const
{
    std::lock_guard<std::mutex> g(lock);
    return err_all;
}

double Player::cpu_seconds(bool main_thread_only) const
{
    if (status)
        return -1;
    std::string proc = "/proc/" + std::to_string(child);
    std::ifstream in(main_thread_only ? proc + "/task/" + std::to_string(child) + "/stat" : proc + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name (field 2) may hold blanks and parentheses: count the
    // fields from the last ')'. utime and stime are fields 14 and 15.
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::stoull(field);
        if (n == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Collects the child's status once it has ended; true when it has.
bool Player::reap(bool block)
{
    if (status)
        return true;
    int st = 0;
    pid_t r;
    do
        r = waitpid(child, &st, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != child)
        return false;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
}

bool Player::alive()
{
    return !reap(false);
}

std::optional<int> Player::wait_exit(double timeout)
{
    auto until = deadline_after(timeout);
    while (!reap(false)) {
        if (Clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::unique_lock<std::mutex> g(lock);
    changed.wait_until(g, until, [this] { return output_done; });
    return status;
}

PlayerRun run_player(const std::vector<std::string> &args, double timeout)
{
    Player p(args);
    p.close_stdin();
    PlayerRun r;
    r.status = p.wait_exit(timeout);
    r.out = p.lines();
    r.err = p.err_text();
    return r;
}

