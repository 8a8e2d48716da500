// Console line reader and command handling: turns each command line, and
// each window control, into a control operation or a seek and prints its
// answer. Lines come from the console thread and controls from the window's
// thread; they take turns under one lock, so the control operations and
// orva_seek have one caller at a time.
#include "console.h"
#include "menu.h"
#include "menu_live.h"
#include "present.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Pause before reading again after end of input: input that has ended for
// good then costs a wake-up ten times a second, not a spinning core.
constexpr long eof_pause_ns = 100 * 1000 * 1000;

enum NumberResult { NUMBER_OK, NUMBER_MISSING, NUMBER_RANGE };

// Reads the number at text as sscanf's %ld would (leading white space and a
// sign taken, the number ends at the first character that cannot belong to
// it, the rest ignored) and checks that it lies in min..max. With hex, an
// unsigned number written 0x and hex digits is read as hex; every other text
// is read as before, so "010" stays ten and "0x" alone stays zero.
NumberResult read_number(const char *text, long long min, long long max, long long *value, bool hex = false)
{
    const char *digits = text;
    while (isspace(static_cast<unsigned char>(*digits)))
        digits++;
    auto prefix = [](const char *d) { return d[0] == '0' && (d[1] == 'x' || d[1] == 'X'); };
    // strtoll would take a second prefix ("0x0x10") as part of the number.
    const bool is_hex = hex && prefix(digits) && isxdigit(static_cast<unsigned char>(digits[2])) && !prefix(digits + 2);
    char *end;
    errno = 0;
    long long v = is_hex ? strtoll(digits + 2, &end, 16) : strtoll(text, &end, 10);
    if (end == text)
        return NUMBER_MISSING;
    if (errno == ERANGE || v < min || v > max)
        return NUMBER_RANGE;
    *value = v;
    return NUMBER_OK;
}

bool starts_with(const char *line, const char *word)
{
    return strncmp(line, word, strlen(word)) == 0;
}

// Commands from the console thread and controls from the window thread take
// turns under this lock: the seek and the control operations have one caller
// at a time, and the state below has one reader and writer at a time.
std::mutex console_lock;

// The tracks the title started on and the latest change of each kind asked
// for since (the console's lock guards them).
int asked_video = BD_PID_NONE, asked_audio = BD_PID_NONE, asked_subtitle = BD_PID_NONE;

// The title playing, when it was chosen by title ("" otherwise), set by each
// opening of a playlist; the navigation commands, set before playback starts.
std::string title_playing;
const ConsoleNavigation *navigation = nullptr;

int &asked_track(char request)
{
    return request == BD_VIDEO_CHANGE ? asked_video : request == BD_AUDIO_CHANGE ? asked_audio : asked_subtitle;
}

// Runs a seek; a failed one leaves the player paused. The default player
// pauses first and plays on once the walker serves the seek; where seeks
// keep the player's state, a paused player stays paused.
template <typename Seek>
int paused_unless_placed(BD_MovieData *mdata, Seek seek)
{
    if (!orva_policy(mdata->opt).answers_at_once) {
        orva_pause(mdata);
        return seek();
    }
    const int result = seek();
    if (result != 0)
        orva_pause(mdata);
    return result;
}

// Seeks to pos and reports it.
bool seek_command(BD_MovieData *mdata, uint32_t pos)
{
    int result = paused_unless_placed(mdata, [&] { return orva_seek(mdata, pos); });
    printf("INFO: seek to %lu\n", static_cast<unsigned long>(pos));
    // The first play item whose window holds pos, as the seek looks for it.
    const BD_PlayList &pl = mdata->pl;
    for (size_t i = 0; i < pl.intime.size(); i++)
        if (pl.intime[i] <= pos && pos < pl.outtime[i]) {
            orva_osdBar(orva_titleTime(pl, int(i), pos), true, false);
            break;
        }
    return result == 0;
}

bool mark_command(BD_MovieData *mdata, const char *arg)
{
    const BD_PlayList &pl = mdata->pl;
    long long mark = 0;
    switch (read_number(arg, 0, static_cast<long long>(pl.mark_length) - 1, &mark)) {
    case NUMBER_MISSING:
        printf("ERROR: mark needs a number\n");
        return false;
    case NUMBER_RANGE:
        printf("ERROR: mark out of range (the title has %u marks)\n", static_cast<unsigned>(pl.mark_length));
        return false;
    case NUMBER_OK:
        break;
    }
    int result = paused_unless_placed(mdata, [&] { return orva_seekMark(mdata, static_cast<int>(mark)); });
    printf("INFO: seek to %lu\n", static_cast<unsigned long>(pl.mark_timestamp[static_cast<size_t>(mark)]));
    return result == 0;
}

bool time_command(BD_MovieData *mdata, const char *arg)
{
    long long timestamp = 0;
    switch (read_number(arg, 0, UINT32_MAX, &timestamp)) {
    case NUMBER_MISSING:
        printf("ERROR: time needs a number\n");
        return false;
    case NUMBER_RANGE:
        printf("ERROR: time out of range (0 to %lu)\n", static_cast<unsigned long>(UINT32_MAX));
        return false;
    case NUMBER_OK:
        break;
    }
    return seek_command(mdata, static_cast<uint32_t>(timestamp));
}

struct TrackKind {
    const char *word;  // the command word, also the name in messages
    char request;      // BD_VIDEO_CHANGE, BD_AUDIO_CHANGE or BD_SUB_CHANGE
    void (*change)(BD_MovieData *, int);
};

const TrackKind track_kinds[] = {
    {"video", BD_VIDEO_CHANGE, orva_changeVideoTrack},
    {"audio", BD_AUDIO_CHANGE, orva_changeAudioTrack},
    {"subtitle", BD_SUB_CHANGE, orva_changeSubpictureTrack},
};

// A track change is posted only for a track that the walker can serve: a PID
// with an opened decoder of the kind, or for subtitles any PID or 65535 (off).
void track_command(BD_MovieData *mdata, const TrackKind &kind, const char *arg)
{
    long long track = 0;
    switch (read_number(arg, INT_MIN, INT_MAX, &track, true)) {
    case NUMBER_MISSING:
        printf("ERROR: %s needs a track number\n", kind.word);
        return;
    case NUMBER_RANGE:
        printf("ERROR: %s track out of range\n", kind.word);
        return;
    case NUMBER_OK:
        break;
    }
    int t = static_cast<int>(track);
    if (!orva_trackPlayable(mdata, kind.request, t)) {
        printf("ERROR: %s track %d can't be played\n", kind.word, t);
        return;
    }
    kind.change(mdata, t);
    asked_track(kind.request) = t;
    printf("INFO: %s track changed to %d\n", kind.word, t);
    if (kind.request != BD_VIDEO_CHANGE)
        orva_osdTrack(mdata, kind.request, t);
}

// Coded PG subtitles: the streams the subtitle decoder reads.
constexpr uint8_t pg_coding = 0x90;
// Entry marks are the chapters users count.
constexpr uint8_t entry_mark = 1;
constexpr uint64_t ticks_per_ms = 45;  // of the 45 kHz playlist clock
// Volume keys step by this many per cent.
constexpr int volume_step = 10;
// Page Up this soon after a chapter's start goes to the chapter before it;
// later, to the start of the chapter on screen.
constexpr uint64_t chapter_restart_ticks = 3 * 1000 * ticks_per_ms;
// A step of the arrow keys past the title's end lands this far before it.
constexpr uint64_t end_margin_ticks = 500 * ticks_per_ms;

// h:mm:ss.mmm of a title time in 45 kHz ticks.
std::string clock_text(uint64_t ticks)
{
    const uint64_t ms = ticks / ticks_per_ms;
    char text[40];
    snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
             static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
             static_cast<unsigned long long>(ms % 1000));
    return text;
}

// The rest of a line of the newer commands: blanks, then its newline.
bool line_ends(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p[0] == '\n' && p[1] == '\0';
}

// A run of at most max_digits decimal digits at *p, moving *p past it.
bool take_digits(const char **p, size_t max_digits, uint64_t *value)
{
    size_t n = 0;
    uint64_t v = 0;
    while (isdigit(static_cast<unsigned char>((*p)[n]))) {
        if (++n > max_digits)
            return false;
        v = v * 10 + static_cast<uint64_t>((*p)[n - 1] - '0');
    }
    if (n == 0)
        return false;
    *p += n;
    *value = v;
    return true;
}

// Digits in exactly the given count and below limit, moving *p past them.
bool take_field(const char **p, size_t count, uint64_t limit, uint64_t *value)
{
    const char *start = *p;
    return take_digits(p, count, value) && static_cast<size_t>(*p - start) == count && *value < limit;
}

// A time of the seek command, in milliseconds: seconds with up to three
// decimals ("90", "12.5") or h:mm:ss with the same decimals ("1:02:03.250"),
// with minutes also m:ss ("1:30"), and nothing else on the line. sign is +1
// or -1 when it had one, else 0.
bool parse_seek_time(const char *arg, uint64_t *ms, int *sign, bool minutes_form)
{
    const char *p = arg;
    while (*p == ' ' || *p == '\t')
        p++;
    *sign = *p == '+' ? 1 : *p == '-' ? -1 : 0;
    if (*sign)
        p++;
    // Ten digits of seconds or six of hours lie past any title (over 100
    // years) and keep the sums in range.
    uint64_t first = 0, seconds = 0;
    if (!take_digits(&p, 10, &first))
        return false;
    if (*p == ':') {
        uint64_t minutes = 0, secs = 0;
        p++;
        if (first >= 1000000 || !take_field(&p, 2, 60, &minutes))
            return false;
        if (minutes_form && *p != ':') {
            seconds = first * 60 + minutes;  // m:ss
        } else {
            if (*p++ != ':' || !take_field(&p, 2, 60, &secs))
                return false;
            seconds = first * 3600 + minutes * 60 + secs;
        }
    } else {
        seconds = first;
    }
    uint64_t fraction = 0;
    if (*p == '.') {
        p++;
        const char *start = p;
        if (!take_digits(&p, 3, &fraction))
            return false;
        for (size_t n = static_cast<size_t>(p - start); n < 3; n++)
            fraction *= 10;
    }
    if (!line_ends(p))
        return false;
    *ms = seconds * 1000 + fraction;
    return true;
}

// The title time of the picture on screen; the title's start before the first.
uint64_t title_time_now(const BD_MovieData *mdata)
{
    const BD_Status st = orva_statusNow(mdata);
    return st.shown ? st.title_time : 0;
}

// Seeks to playlist time pos inside play item item and reports it as the
// time command does.
bool seek_item_command(BD_MovieData *mdata, int item, uint32_t pos)
{
    int result = paused_unless_placed(mdata, [&] { return orva_seekItem(mdata, item, pos); });
    printf("INFO: seek to %lu\n", static_cast<unsigned long>(pos));
    orva_osdBar(orva_titleTime(mdata->pl, item, pos), true, false);
    return result == 0;
}

bool seek_title_command(BD_MovieData *mdata, const char *arg)
{
    uint64_t ms = 0;
    int sign = 0;
    if (!parse_seek_time(arg, &ms, &sign, mdata->opt.console_short_forms)) {
        printf("ERROR: seek needs a time: seconds or h:mm:ss[.mmm] from the start, or +S or -S\n");
        return false;
    }
    const uint64_t step = ms * ticks_per_ms;
    uint64_t target = step;
    if (sign != 0) {
        const uint64_t now = title_time_now(mdata);
        target = sign > 0 ? now + step : now > step ? now - step : 0;
    }
    int item = 0;
    uint32_t pos = 0;
    if (!orva_titlePlace(mdata->pl, target, &item, &pos)) {
        printf("ERROR: seek past the end of the title (%s)\n", clock_text(orva_titleLength(mdata->pl)).c_str());
        return false;
    }
    return seek_item_command(mdata, item, pos);
}

// Mark indexes of the chapters, in playlist order.
std::vector<size_t> chapters(const BD_PlayList &pl)
{
    std::vector<size_t> marks;
    const size_t n = std::min({static_cast<size_t>(pl.mark_length), pl.mark_type.size(), pl.mark_timestamp.size(),
                               pl.mark_idRef.size()});
    for (size_t k = 0; k < n; k++)
        if (pl.mark_type[k] == entry_mark)
            marks.push_back(k);
    return marks;
}

bool chapter_command(BD_MovieData *mdata, const char *arg)
{
    const BD_PlayList &pl = mdata->pl;
    const std::vector<size_t> marks = chapters(pl);
    const char *p = arg;
    while (*p == ' ' || *p == '\t')
        p++;
    uint64_t n = 0;
    if (!take_digits(&p, 9, &n) || !line_ends(p)) {
        printf("ERROR: chapter needs a number from 1\n");
        return false;
    }
    if (n < 1 || n > marks.size()) {
        printf("ERROR: chapter out of range (the title has %zu chapters)\n", marks.size());
        return false;
    }
    const size_t k = marks[size_t(n - 1)];
    // The mark's own play item, since the playlist clock may repeat across
    // items; a mark that names no item is looked for by its time alone.
    if (pl.mark_idRef[k] >= pl.playlength)
        return seek_command(mdata, pl.mark_timestamp[k]);
    return seek_item_command(mdata, pl.mark_idRef[k], pl.mark_timestamp[k]);
}

std::string track_text(int pid)
{
    char text[16];
    if (pid == BD_PID_NONE)
        return "off";
    snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(pid));
    return text;
}

void status_command(const BD_MovieData *mdata)
{
    const BD_Status st = orva_statusNow(mdata);
    std::string place = "item none time none";
    if (st.shown)
        place = "item " + std::to_string(st.item) + " time " + std::to_string(st.time) + " " +
                clock_text(st.title_time);
    // Presentation that follows the sound device drops or repeats pictures.
    char counts[64] = "";
    if (orva_policy(mdata->opt).clock_follows_sound)
        snprintf(counts, sizeof counts, " dropped %u repeated %u", st.dropped, st.repeated);
    char level[32] = "";
    if (mdata->opt.sound_level_control)
        snprintf(level, sizeof level, " volume %d%s", orva_volume(), orva_muted() ? " muted" : "");
    const std::string title = title_playing.empty() ? "" : " " + title_playing;
    const bool served = orva_policy(mdata->opt).status_names_served_tracks;
    const int video = served ? orva_trackServed(0) : asked_video;
    const int audio = served ? orva_trackServed(1) : asked_audio;
    const int subtitle = served ? orva_trackServed(2) : asked_subtitle;
    printf("INFO: status %s %s video %s audio %s subtitle %s%s%s%s%s\n", orva_playStateName(st.state), place.c_str(),
           track_text(video).c_str(), track_text(audio).c_str(), track_text(subtitle).c_str(), counts, level,
           title.c_str(), orva_menuStatusField().c_str());
}

// title N: the handler answers, and does not return when it plays it.
void title_command(const char *p)
{
    uint64_t n = 0;
    if (!take_digits(&p, 5, &n) || !line_ends(p) || n < 1 || n > 0xfffe) {
        printf("ERROR: title needs a number from 1\n");
        return;
    }
    if (navigation->title_search && !navigation->title_search(navigation->session)) {
        printf("ERROR: the disc does not allow title search now\n");
        return;
    }
    navigation->title(navigation->session, uint32_t(n));
}

// psr N: a player status register, as the disc's commands read it.
void psr_command(const char *p)
{
    uint64_t n = 0;
    uint32_t value = 0;
    if (!take_digits(&p, 3, &n) || !line_ends(p) || !navigation->psr(navigation->session, uint32_t(n), &value)) {
        printf("ERROR: psr needs a register number from 0 to 127\n");
        return;
    }
    printf("INFO: psr %u %u\n", unsigned(n), value);
}

// The disc's user-operation masks of the playlist and its play item playing.
bool refused(const BD_MovieData *mdata, BD_UserOp op, const char *what)
{
    if (!mdata->opt.disc_navigation)
        return false;
    const uint64_t mask = orva_userOpMask();
    if (!orva_userOpMasked(mask, op))
        return false;
    printf("ERROR: the disc does not allow %s now\n", what);
    return true;
}

ConsoleOutcome run_command(BD_MovieData *mdata, const char *line);

void volume_command(const char *arg)
{
    const char *p = arg;
    uint64_t n = 0;
    if (!take_digits(&p, 3, &n) || !line_ends(p) || n > uint64_t(BD_VOLUME_MAX)) {
        printf("ERROR: volume needs a number from 0 to %d\n", BD_VOLUME_MAX);
        return;
    }
    orva_setVolume(int(n));
    printf("INFO: volume %d\n", orva_volume());
    orva_osdText("Volume " + std::to_string(orva_volume()));
}

// The chapter the picture on screen lies in, from 1; 0 before the first.
size_t chapter_now(const BD_MovieData *mdata, const std::vector<size_t> &marks)
{
    const BD_PlayList &pl = mdata->pl;
    const uint64_t now = title_time_now(mdata);
    size_t c = 0;
    for (size_t i = 0; i < marks.size(); i++)
        if (orva_titleTime(pl, pl.mark_idRef[marks[i]], pl.mark_timestamp[marks[i]]) <= now)
            c = i + 1;
    return c;
}

// The track after the one asked for last among the candidates, which
// run in the play item's order; the first when it is not among them.
int next_track(const std::vector<int> &candidates, int current)
{
    for (size_t i = 0; i < candidates.size(); i++)
        if (candidates[i] == current)
            return candidates[(i + 1) % candidates.size()];
    return candidates.front();
}

// The play item whose streams the track keys cycle through.
size_t item_now(const BD_MovieData *mdata)
{
    const BD_Status st = orva_statusNow(mdata);
    const size_t item = st.shown ? static_cast<size_t>(st.item) : 0;
    return item < mdata->pl.as_pid.size() && item < mdata->pl.pgtxs_pid.size() ? item : 0;
}

ConsoleOutcome cycle_track(BD_MovieData *mdata, char request)
{
    const BD_PlayList &pl = mdata->pl;
    const size_t item = item_now(mdata);
    std::vector<int> candidates;
    if (request == BD_AUDIO_CHANGE) {
        for (size_t j = 0; item < pl.as_pid.size() && j < pl.as_pid[item].size(); j++)
            if (orva_trackPlayable(mdata, request, static_cast<int>(pl.as_pid[item][j])))
                candidates.push_back(static_cast<int>(pl.as_pid[item][j]));
    } else {
        for (size_t j = 0; item < pl.pgtxs_pid.size() && j < pl.pgtxs_pid[item].size(); j++)
            if (j < pl.pgtxs_coding[item].size() && pl.pgtxs_coding[item][j] == pg_coding)
                candidates.push_back(static_cast<int>(pl.pgtxs_pid[item][j]));
        candidates.push_back(BD_PID_NONE);
    }
    if (candidates.empty()) {
        printf("ERROR: no audio track to change to\n");
        return CONSOLE_ANSWERED;
    }
    const int next = next_track(candidates, asked_track(request));
    const char *word = request == BD_AUDIO_CHANGE ? "audio" : "subtitle";
    return run_command(mdata, (std::string(word) + " " + std::to_string(next) + "\n").c_str());
}
}  // namespace

int console_read_line(FILE *in, ConsoleLine *line)
{
    constexpr size_t N = sizeof line->scaned;
    for (;;) {
        line->scaned[line->pos + 1] = '\0';
        int c = getc(in);
        if (c == EOF)
            return CONSOLE_NO_INPUT;
        if (!line->fits) {
            if (c == '\n') {
                line->pos = 0;
                line->fits = true;
                printf("ERROR: line too long\n");
                return CONSOLE_TOO_LONG;
            }
            continue;
        }
        line->scaned[line->pos] = static_cast<char>(c);
        if (c == '\n') {
            line->length = line->pos + 1;
            line->pos = 0;
            return CONSOLE_LINE;
        }
        // The last two bytes are kept for the newline and the NUL.
        if (line->pos + 2 < N)
            ++line->pos;
        else
            line->fits = false;
    }
}

void console_wait_input(FILE *in)
{
    bool interrupted = ferror(in) && errno == EINTR;
    clearerr(in);
    if (!interrupted) {
        timespec pause = {0, eof_pause_ns};
        nanosleep(&pause, nullptr);
    }
}

namespace {

ConsoleOutcome placed(bool place_set)
{
    return place_set ? CONSOLE_PLACE_SET : CONSOLE_ANSWERED;
}

// console_command without the lock, which its caller holds.
ConsoleOutcome run_command(BD_MovieData *mdata, const char *line)
{
    // What the disc masks is refused before the command is read.
    static const struct {
        const char *word;
        BD_UserOp op;
        const char *what;
    } masked[] = {
        {"seek ", BD_UO_TIME_SEARCH, "seeking"},          {"time ", BD_UO_TIME_SEARCH, "seeking"},
        {"mark ", BD_UO_CHAPTER_SEARCH, "chapter search"}, {"chapter", BD_UO_CHAPTER_SEARCH, "chapter search"},
        {"pause\n", BD_UO_PAUSE_ON, "pausing"},           {"stop\n", BD_UO_STOP, "stopping"},
        {"audio ", BD_UO_AUDIO_CHANGE, "changing the audio track"},
        {"subtitle ", BD_UO_SUBTITLE_CHANGE, "changing the subtitles"},
    };
    for (const auto &m : masked)
        if (starts_with(line, m.word) && refused(mdata, m.op, m.what))
            return CONSOLE_ANSWERED;
    if (starts_with(line, "mark "))
        return placed(mark_command(mdata, line + strlen("mark ")));
    if (starts_with(line, "time "))
        return placed(time_command(mdata, line + strlen("time ")));
    for (const TrackKind &kind : track_kinds) {
        size_t n = strlen(kind.word);
        if (!strncmp(line, kind.word, n) && line[n] == ' ') {
            track_command(mdata, kind, line + n + 1);
            return CONSOLE_ANSWERED;
        }
    }
    if (starts_with(line, "chapter "))
        return placed(chapter_command(mdata, line + strlen("chapter ")));
    if (mdata->opt.console_short_forms && !strcmp(line, "chapter\n"))
        return placed(chapter_command(mdata, "\n"));
    if (starts_with(line, "seek "))
        return placed(seek_title_command(mdata, line + strlen("seek ")));
    if (!strcmp(line, "pause\n")) {
        orva_pause(mdata);
        printf("INFO: pause\n");
        orva_osdBar(title_time_now(mdata), false, true);
    } else if (!strcmp(line, "playback\n")) {
        orva_playback(mdata);
        printf("INFO: playback\n");
        orva_osdBar(title_time_now(mdata), false, false);
    } else if (!strcmp(line, "stop\n")) {
        orva_stop(mdata);
        printf("INFO: stop\n");
        // Before the playback thread runs nobody else writes the status, so
        // a 2 here is the stop's own successful seek; once it runs, the
        // caller has no playback to start.
        return placed(mdata->pb_status.load(std::memory_order_acquire) == BD_SEEKED);
    } else if (!strcmp(line, "status\n")) {
        status_command(mdata);
    } else if (navigation && starts_with(line, "title ")) {
        title_command(line + strlen("title "));
    } else if (navigation && starts_with(line, "psr ")) {
        psr_command(line + strlen("psr "));
    } else if (!strcmp(line, "quit\n")) {
        printf("INFO: quit\n");
        return CONSOLE_QUIT;
    } else if (mdata->opt.sound_level_control && starts_with(line, "volume ")) {
        volume_command(line + strlen("volume "));
    } else if (mdata->opt.sound_level_control && !strcmp(line, "mute\n")) {
        orva_setMuted(!orva_muted());
        printf("INFO: mute %s\n", orva_muted() ? "on" : "off");
        orva_osdText(orva_muted() ? "Mute" : "Volume " + std::to_string(orva_volume()));
    } else if (orva_menuCommand(line)) {
        // answered there
    } else {
        printf("ERROR: unknown command\n");
    }
    return CONSOLE_ANSWERED;
}

// A seek of the arrow keys, as its seek command; one past the end goes to
// the end.
ConsoleOutcome relative_seek(BD_MovieData *mdata, int seconds)
{
    const uint64_t length = orva_titleLength(mdata->pl);
    if (seconds > 0 && title_time_now(mdata) + uint64_t(seconds) * 1000 * ticks_per_ms >= length) {
        const uint64_t end = length > end_margin_ticks ? length - end_margin_ticks : 0;
        char line[48];
        snprintf(line, sizeof line, "seek %llu.%03llu\n", static_cast<unsigned long long>(end / ticks_per_ms / 1000),
                 static_cast<unsigned long long>(end / ticks_per_ms % 1000));
        return run_command(mdata, line);
    }
    return run_command(mdata, (std::string("seek ") + (seconds < 0 ? "-" : "+") + std::to_string(std::abs(seconds)) +
                               "\n").c_str());
}

}  // namespace

namespace {

// The tracks and chapters of the title opened; the console's lock held.
void take_title(const BD_MovieData *mdata)
{
    asked_video = mdata->pids[0];
    asked_audio = mdata->pids[1];
    asked_subtitle = mdata->pids[2];
    std::vector<uint64_t> starts;
    for (size_t k : chapters(mdata->pl))
        starts.push_back(orva_titleTime(mdata->pl, mdata->pl.mark_idRef[k], mdata->pl.mark_timestamp[k]));
    orva_osdTitle(orva_titleLength(mdata->pl), starts);
}

}  // namespace

void console_start(const BD_MovieData *mdata)
{
    std::lock_guard<std::mutex> hold(console_lock);
    take_title(mdata);
}

void console_setNavigation(const ConsoleNavigation *nav)
{
    std::lock_guard<std::mutex> hold(console_lock);
    navigation = nav;
}

std::unique_lock<std::mutex> console_hold()
{
    return std::unique_lock<std::mutex>(console_lock);
}

void console_titleOpened(const BD_MovieData *mdata, const std::string &name, uint64_t start_time)
{
    title_playing = name;
    take_title(mdata);
    // The tracks the walker is about to serve, as the switch posted them.
    asked_audio = orva_trackServed(1);
    asked_subtitle = orva_trackServed(2);
    orva_osdFollow(start_time);
}

ConsoleOutcome console_command(BD_MovieData *mdata, const char *line)
{
    std::lock_guard<std::mutex> hold(console_lock);
    return run_command(mdata, line);
}

ConsoleOutcome console_control(BD_MovieData *mdata, BD_WindowControl control)
{
    std::lock_guard<std::mutex> hold(console_lock);
    switch (control) {
    case BD_CONTROL_QUIT:
        return run_command(mdata, "quit\n");
    case BD_CONTROL_PAUSE_TOGGLE: {
        // A play item's still is let go as a pause is.
        const BD_PlayState state = orva_statusNow(mdata).state;
        return run_command(mdata, state == BD_STATE_PAUSED || state == BD_STATE_STILL ? "playback\n" : "pause\n");
    }
    case BD_CONTROL_BACK_10: return relative_seek(mdata, -10);
    case BD_CONTROL_FORWARD_10: return relative_seek(mdata, 10);
    case BD_CONTROL_BACK_60: return relative_seek(mdata, -60);
    case BD_CONTROL_FORWARD_60: return relative_seek(mdata, 60);
    case BD_CONTROL_PREVIOUS_CHAPTER:
    case BD_CONTROL_NEXT_CHAPTER: {
        const BD_PlayList &pl = mdata->pl;
        const std::vector<size_t> marks = chapters(pl);
        const size_t now = chapter_now(mdata, marks);
        size_t next = control == BD_CONTROL_NEXT_CHAPTER ? now + 1 : now > 1 ? now - 1 : 1;
        if (control == BD_CONTROL_PREVIOUS_CHAPTER && now >= 1) {
            const size_t k = marks[now - 1];
            if (title_time_now(mdata) >= orva_titleTime(pl, pl.mark_idRef[k], pl.mark_timestamp[k]) + chapter_restart_ticks)
                next = now;
        }
        return run_command(mdata, ("chapter " + std::to_string(next) + "\n").c_str());
    }
    case BD_CONTROL_NEXT_AUDIO: return cycle_track(mdata, BD_AUDIO_CHANGE);
    case BD_CONTROL_NEXT_SUBTITLE: return cycle_track(mdata, BD_SUB_CHANGE);
    case BD_CONTROL_VOLUME_DOWN:
    case BD_CONTROL_VOLUME_UP: {
        const int step = control == BD_CONTROL_VOLUME_UP ? volume_step : -volume_step;
        const int level = std::clamp(orva_volume() + step, 0, BD_VOLUME_MAX);
        return run_command(mdata, ("volume " + std::to_string(level) + "\n").c_str());
    }
    case BD_CONTROL_MUTE_TOGGLE: return run_command(mdata, "mute\n");
    case BD_CONTROL_SHOW_OSD:
        orva_osdBar(title_time_now(mdata), false, orva_statusNow(mdata).state == BD_STATE_PAUSED);
        return CONSOLE_ANSWERED;
    }
    return CONSOLE_ANSWERED;
}
