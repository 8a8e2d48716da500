/*
 * Reads a log of shown and dropped pictures and counts the drops. Reading stops at the first line
 * without both numbers, so the log can be read while it grows; wait_shown_settle relies on this
 * and reads the whole file again at each poll.
 */
#include "shown_log.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "screen_sound.h"

std::vector<Shown> read_shown(const std::string &path)
{
    std::vector<Shown> shown;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Shown s{};
        std::string how;
        if (!(fields >> s.item >> s.pts))
            break;  // a line still being written
        s.dropped = fields >> how && how == "dropped";
        shown.push_back(s);
    }
    // Only a leading entry with pts -1 is removed; a log holding nothing else comes back empty,
    // which wait_shown_settle does not take as settled.
    if (!shown.empty() && shown.front().pts == -1)
        shown.erase(shown.begin());
    return shown;
}

bool wait_shown_settle(const std::string &path, double quiet, double timeout)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    size_t last = read_shown(path).size();
    auto still_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        sleep_s(0.2);
        size_t now = read_shown(path).size();
        // Any change in the count starts the quiet time anew.
        if (now != last) {
            last = now;
            still_since = std::chrono::steady_clock::now();
        } else if (now > 0 && std::chrono::steady_clock::now() - still_since > std::chrono::duration<double>(quiet)) {
            return true;
        }
    }
    return false;
}

size_t dropped_count(const std::vector<Shown> &shown)
{
    size_t n = 0;
    for (const Shown &s : shown)
        n += s.dropped;
    return n;
}

size_t longest_drop_run(const std::vector<Shown> &shown)
{
    size_t longest = 0, run = 0;
    for (const Shown &s : shown) {
        // A shown picture ends the run: dropped, dropped, shown, dropped gives 2.
        run = s.dropped ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}
