/*
 * Reads the log of shown pictures while the player may still be writing it, and waits for it to
 * stop growing. The wait keeps no file position: each poll parses the whole log again and compares
 * the number of entries.
 */
#include "shown_log.h"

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
    // Only a leading entry with pts -1 is removed; a later one stays in the list.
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
        if (now != last) {
            last = now;
            // Each growth restarts the quiet period. An empty or not yet existing log reads as 0
            // entries and does not count as settled, however long it stays so.
            still_since = std::chrono::steady_clock::now();
        } else if (now > 0 && std::chrono::steady_clock::now() - still_since > std::chrono::duration<double>(quiet)) {
            return true;
        }
    }
    return false;
}
