// Drives the real kinoro binary as a child process, for tests.
//
// A Player starts the program with the given arguments and environment, gives
// it a pipe (or a named file) as standard input, and collects its standard
// output and standard error separately on a background thread. Tests then send
// command lines and wait for answer lines with a timeout.
//
// Standard output is seen as a list of complete lines (without their newline);
// a cursor walks through it: wait_line, wait_regex and next_line look at the
// lines after the cursor and move it past the line they return, so a sequence
// of "send a command, wait for its answer" never matches an older answer.
//
// The environment is the test's own plus SDL_VIDEODRIVER=dummy and
// SDL_AUDIODRIVER=dummy (no display or sound card needed),
// KINORO_WINDOW_SIZE=1200x675 (extended mode's window opens at the size of the
// default player's) and KINORO_KEEP_OPEN=1 (it stays at the title's end); entries given by
// the caller replace these and any inherited variable of the same name, e.g.
// {"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", ":99"} for a test under Xvfb.
//
// Writing to a child that has gone away returns false rather than raising
// SIGPIPE: the first Player ignores SIGPIPE for the whole test process.
// The destructor kills the child (SIGKILL) if it still runs and reaps it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using PlayerEnv = std::vector<std::pair<std::string, std::string>>;

struct Player {
    // Starts program (the kinoro binary unless given) with args (argv[1]...).
    // stdin_path empty: standard input is a pipe that send() writes to.
    // Otherwise standard input is that file opened for reading (opening does
    // not wait for a writer when it is a FIFO) and send()/close_stdin() do
    // nothing. Throws std::runtime_error when the process cannot be started.
    explicit Player(const std::vector<std::string> &args, const PlayerEnv &env = {},
                    const std::string &stdin_path = {}, const std::string &program = {});
    ~Player();
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // Writes text to the child's standard input; false when it cannot be
    // written whole (input closed, child gone).
    bool send(const std::string &text);
    // Closes the child's standard input: it then reads end-of-file for good.
    void close_stdin();

    // Waits until a line after the cursor equals text (or matches the
    // ECMAScript regex pattern anywhere in the line) and moves the cursor past
    // it. False when none came within timeout seconds.
    bool wait_line(const std::string &text, double timeout = 5.0);
    bool wait_regex(const std::string &pattern, double timeout = 5.0);
    // The first line after the cursor that matches pattern (every line when
    // pattern is empty); the cursor moves past it. Empty when none came.
    std::optional<std::string> next_line(double timeout = 5.0, const std::string &pattern = {});
    // Sends status until an answer matches the ECMAScript regex pattern
    // (anywhere in the line) and returns that answer; empty when none did
    // within timeout seconds. Each answer is waited for as long.
    std::optional<std::string> wait_status(const std::string &pattern, double timeout = 60.0);

    // All complete standard output lines so far; the unfinished tail of the
    // output; all of standard error so far.
    std::vector<std::string> lines() const;
    std::string partial_line() const;
    std::string err_text() const;

    // User plus system CPU time of the child so far, from /proc/<pid>/stat,
    // or of its main thread only (kinoro's console thread) from
    // /proc/<pid>/task/<pid>/stat; -1 when it cannot be read (child reaped).
    double cpu_seconds(bool main_thread_only = false) const;
    // Whether the child has not ended yet (reaps it when it has).
    bool alive();
    // Waits up to timeout seconds for the child to end and for its output to
    // be collected. The exit status, or 128 + signal number when a signal
    // ended it; empty when it still runs.
    std::optional<int> wait_exit(double timeout = 5.0);
    pid_t pid() const { return child; }

private:
    std::optional<std::string> next_match(const std::function<bool(const std::string &)> &match,
                                          double timeout);
    void collect(int out_fd, int err_fd);
    bool reap(bool block);

    pid_t child = -1;
    int in_fd = -1;
    std::optional<int> status;  // set once reaped

    mutable std::mutex lock;    // guards everything below
    std::condition_variable changed;
    std::vector<std::string> out_lines;
    std::string out_tail;
    std::string err_all;
    size_t cursor = 0;
    bool output_done = false;   // both output pipes reached end-of-file
    std::thread reader;
};

// What a run of the program to its end left: exit status (empty when it
// still ran at the timeout), standard output lines, standard error.
struct PlayerRun {
    std::optional<int> status;
    std::vector<std::string> out;
    std::string err;
};

// Waits until status says the title has ended: the walker is done and the
// clock has shown every picture of the ring, so the shown-pictures log is
// complete.
bool played_out(Player &p, double timeout = 60.0);

// Runs the program with args and closed standard input until it ends, at
// most timeout seconds.
PlayerRun run_player(const std::vector<std::string> &args, double timeout = 10.0);

