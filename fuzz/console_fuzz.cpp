// Fuzz target: bytes as the console's standard input, through its real line
// reader and command handling, with the engine replaced by the recording
// stand-in (console_standin.cpp).
//
// Input: 4 header bytes, then the text.
//   [0] low 4 bits: number of playlist marks (their times are distinct;
//       of an odd number, marks 4 and up name a play item the title lacks);
//       high 4 bits: shift of the mark times, and the seconds of the picture
//       on screen
//   [1] which seeks succeed (bit n for seek n, cycling)
//   [2] low 4 bits: which stand-in video/audio tracks have a decoder; high 4
//       bits: which of marks 0 to 3 are not chapters
//   [3] where the text is cut by an end-of-file result (x/256 of it)
// The title is one play item of 16 s from time 0.
// Checked for every line: the reader hands out the input's line byte for
// byte (or refuses it when it is too long), each line gets exactly one answer
// line, and the answer matches what the stand-in was asked to do.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "console.h"
#include "console_standin.h"

namespace {

constexpr size_t HEADER = 4;
constexpr size_t LINE_MAX_BYTES = sizeof(ConsoleLine::scaned) - 1;  // newline included
constexpr uint32_t TITLE_TICKS = 16 * 45000;

BD_MovieData *mdata;
off_t answered = 0;  // bytes of standard output already checked

// Standard output goes to a memory file that is emptied for every input.
void capture_stdout()
{
    int fd = memfd_create("console-answers", 0);
    standin_require(fd >= 0 && dup2(fd, STDOUT_FILENO) == STDOUT_FILENO, "standard output captured");
    close(fd);
}

// The answer printed since the last call.
std::string take_answer()
{
    fflush(stdout);
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = pread(STDOUT_FILENO, buf, sizeof buf, answered);
        standin_require(n >= 0, "answers readable");
        if (n == 0)
            break;
        out.append(buf, size_t(n));
        answered += n;
    }
    return out;
}

bool starts(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// The number after a command word, as the console reads it; false when
// absent. With hex, 0x and a hex digit after the blanks begin a hex number.
bool number_after(const char *arg, long long *v, bool hex = false)
{
    const char *p = arg;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const bool is_hex = hex && p[0] == '0' && (p[1] | 0x20) == 'x' && isxdigit(static_cast<unsigned char>(p[2])) &&
                        !(p[2] == '0' && (p[3] | 0x20) == 'x');
    char *end;
    errno = 0;
    *v = is_hex ? strtoll(p + 2, &end, 16) : strtoll(arg, &end, 10);
    return end != arg && errno != ERANGE;
}

int count(char op)
{
    int n = 0;
    for (const StandinCall &c : standin.calls)
        n += c.op == op;
    return n;
}

// Checks a seek command's outcome: target is where it must have gone, or
// nothing when its number is refused.
// in_item: the seek goes to play item 0 (orva_seekItem), else by time alone.
void check_seek(const std::string &answer, bool valid, int64_t target, bool started, bool in_item = false)
{
    if (!valid) {
        standin_require(starts(answer, "ERROR: ") && standin.calls.empty(), "a refused number changes nothing");
        return;
    }
    const char fail = in_item ? 'i' : 's', success = in_item ? 'I' : 'S';
    standin_require(standin.calls.size() == 2 && standin.calls[0].op == 'p' &&
                        (standin.calls[1].op == fail || standin.calls[1].op == success),
                    "a seek command pauses, then seeks");
    standin_require(standin.calls[1].arg == target && standin.calls[1].item == 0,
                    "the seek goes to the requested place");
    standin_require(answer == "INFO: seek to " + std::to_string(target) + "\n", "seek answer");
    standin_require(started == (standin.calls[1].op == success), "playback starts after a successful seek only");
}

// chapter N: an entry mark counted from 1, nothing else on the line.
void check_chapter(const char *line, const std::string &answer, bool started)
{
    const BD_PlayList &pl = mdata->pl;
    static const std::regex form("chapter [ \t]*([0-9]{1,9})[ \t]*\n");
    std::cmatch m;
    std::vector<size_t> chapters;
    for (size_t k = 0; k < pl.mark_length; k++)
        if (pl.mark_type[k] == 1)
            chapters.push_back(k);
    const long n = std::regex_match(line, m, form) ? std::stol(m[1]) : 0;
    const bool valid = n >= 1 && static_cast<size_t>(n) <= chapters.size();
    const bool in_item = !valid || pl.mark_idRef[chapters[size_t(n - 1)]] < pl.playlength;
    check_seek(answer, valid, valid ? pl.mark_timestamp[chapters[size_t(n - 1)]] : 0, started, in_item);
}

// seek T, +S, -S: seconds or h:mm:ss, up to three decimals; at most ten
// digits in the first field.
void check_title_seek(const char *line, const std::string &answer, bool started)
{
    static const std::regex form("seek [ \t]*([+-]?)(?:([0-9]{1,10})|([0-9]{1,10}):([0-5][0-9]):([0-5][0-9]))"
                                 "(?:[.]([0-9]{1,3}))?[ \t]*\n");
    std::cmatch m;
    if (!std::regex_match(line, m, form)) {
        check_seek(answer, false, 0, started, true);
        return;
    }
    // Hours below a million, however written.
    if (m[3].matched && std::stoull(m[3]) >= 1000000) {
        check_seek(answer, false, 0, started, true);
        return;
    }
    uint64_t s = m[2].matched ? std::stoull(m[2])
                              : std::stoull(m[3]) * 3600 + std::stoull(m[4]) * 60 + std::stoull(m[5]);
    std::string fraction = m[6].matched ? m[6].str() : "";
    fraction.resize(3, '0');
    const uint64_t step = (s * 1000 + std::stoull(fraction)) * 45;
    const uint64_t now = standin.shown_title_time;
    const std::string sign = m[1];
    const uint64_t target = sign == "+" ? now + step : sign == "-" ? (now > step ? now - step : 0) : step;
    check_seek(answer, target < TITLE_TICKS, static_cast<int64_t>(target), started, true);
}

void check_track(const std::string &answer, const char *word, char op, const char *arg)
{
    if (standin.calls.empty()) {
        standin_require(starts(answer, "ERROR: ") && !(standin.asked_request && standin.answered),
                        "a refused track change was not playable");
        return;
    }
    long long t = 0;
    standin_require(standin.calls.size() == 1 && standin.calls[0].op == op && number_after(arg, &t, true) &&
                        standin.calls[0].arg == t,
                    "the track change has the line's number");
    standin_require(answer == std::string("INFO: ") + word + " track changed to " + std::to_string(t) + "\n",
                    "track answer");
}

void check_command(const char *line, const std::string &answer, ConsoleOutcome outcome)
{
    const bool started = outcome == CONSOLE_PLACE_SET;
    standin_require((outcome == CONSOLE_QUIT) == !strcmp(line, "quit\n"), "only quit ends the program");
    const BD_PlayList &pl = mdata->pl;
    long long v = 0;
    if (!strncmp(line, "mark ", 5)) {
        const bool valid = number_after(line + 5, &v) && v >= 0 && v < pl.mark_length;
        check_seek(answer, valid, valid ? pl.mark_timestamp[size_t(v)] : 0, started);
    } else if (!strncmp(line, "time ", 5)) {
        const bool valid = number_after(line + 5, &v) && v >= 0 && v <= UINT32_MAX;
        check_seek(answer, valid, v, started);
    } else if (!strncmp(line, "video ", 6)) {
        check_track(answer, "video", 'v', line + 6);
    } else if (!strncmp(line, "audio ", 6)) {
        check_track(answer, "audio", 'a', line + 6);
    } else if (!strncmp(line, "subtitle ", 9)) {
        check_track(answer, "subtitle", 't', line + 9);
    } else if (!strcmp(line, "pause\n")) {
        standin_require(answer == "INFO: pause\n" && standin.calls.size() == 1 && count('p'), "pause");
    } else if (!strcmp(line, "playback\n")) {
        standin_require(answer == "INFO: playback\n" && standin.calls.size() == 1 && count('b'), "playback");
    } else if (!strcmp(line, "stop\n")) {
        standin_require(answer == "INFO: stop\n" && count('x') && count('p'), "stop pauses");
        standin_require(count('s') + count('S') == (pl.mark_length > 0), "stop seeks to the first mark");
        standin_require(started == (count('S') == 1), "playback starts after stop's successful seek only");
    } else if (!strncmp(line, "chapter ", 8)) {
        check_chapter(line, answer, started);
    } else if (!strncmp(line, "seek ", 5)) {
        check_title_seek(line, answer, started);
    } else if (!strcmp(line, "status\n")) {
        standin_require(starts(answer, "INFO: status ") && answer.find('\n') == answer.size() - 1 &&
                            standin.calls.empty(),
                        "status answers one line and changes nothing");
    } else if (!strcmp(line, "quit\n")) {
        standin_require(answer == "INFO: quit\n" && standin.calls.empty(), "quit");
    } else {
        standin_require(answer == "ERROR: unknown command\n" && standin.calls.empty(), "unknown command");
    }
    standin_require(started == (count('S') + count('I') == 1), "a place set means a seek succeeded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < HEADER)
        return 0;
    if (!mdata) {
        capture_stdout();
        mdata = new BD_MovieData;
    }
    // Empty the captured output of the last input.
    take_answer();
    standin_require(ftruncate(STDOUT_FILENO, 0) == 0 && lseek(STDOUT_FILENO, 0, SEEK_SET) == 0, "answers emptied");
    answered = 0;

    BD_PlayList &pl = mdata->pl;
    pl.mark_length = data[0] & 0x0f;
    pl.mark_timestamp.assign(pl.mark_length, 0);
    pl.mark_type.assign(pl.mark_length, 1);
    pl.mark_idRef.assign(pl.mark_length, 0);
    for (size_t k = 0; k < pl.mark_length; k++) {
        pl.mark_timestamp[k] = uint32_t(45000 * k + 7 + (data[0] >> 4));
        if (k < 4 && (data[2] >> (4 + k) & 1))
            pl.mark_type[k] = 2;
        // Marks 4 and up of an odd count name a play item the title lacks.
        if (k >= 4 && (pl.mark_length & 1))
            pl.mark_idRef[k] = 1;
    }
    pl.playlength = 1;
    pl.intime = {0};
    pl.outtime = {TITLE_TICKS};
    standin = Standin{};
    standin.seek_outcomes = data[1];
    standin.playable = data[2];
    standin.shown_title_time = 45000ull * (data[0] >> 4) + 123;
    mdata->pb_status.store(BD_PLAYING);

    const char *text = reinterpret_cast<const char *>(data + HEADER);
    const size_t text_size = size - HEADER;
    const size_t cut = text_size * data[3] / 256;
    const size_t part_start[2] = {0, cut}, part_size[2] = {cut, text_size - cut};

    ConsoleLine line;
    size_t next = 0;  // where the line the reader is on begins in text
    for (int part = 0; part < 2; part++) {
        if (part_size[part] == 0)
            continue;
        FILE *in = fmemopen(const_cast<char *>(text + part_start[part]), part_size[part], "r");
        standin_require(in != nullptr, "input stream opened");
        int got;
        while ((got = console_read_line(in, &line)) != CONSOLE_NO_INPUT) {
            const char *nl = static_cast<const char *>(memchr(text + next, '\n', text_size - next));
            standin_require(nl != nullptr, "a line is handed out only at its newline");
            const size_t bytes = size_t(nl - (text + next)) + 1;
            if (bytes <= LINE_MAX_BYTES) {
                standin_require(got == CONSOLE_LINE && line.length == bytes &&
                                    !memcmp(line.scaned, text + next, bytes) && line.scaned[bytes] == '\0',
                                "the reader hands out the input's line");
                standin.calls.clear();
                standin.asked_request = 0;
                const ConsoleOutcome outcome = console_command(mdata, line.scaned);
                const std::string answer = take_answer();
                standin.context = "line: " + std::string(line.scaned, bytes) + "answer: " + answer;
                check_command(line.scaned, answer, outcome);
            } else {
                standin_require(got == CONSOLE_TOO_LONG && take_answer() == "ERROR: line too long\n",
                                "a long line is refused with its answer");
            }
            next += bytes;
        }
        fclose(in);
    }
    standin_require(take_answer().empty(), "an unfinished line gets no answer");
    return 0;
}
