// The window beside playback: the one lock for the SDL calls that several
// threads make, the window's events in extended mode, and the end of the
// program.
//
// Who reads the window's events: the library wants them pumped by the thread
// that made the window, which is the playback thread. In extended mode that
// thread starts the decode pipeline on a thread of its own (playback_thread.cpp)
// and stays with the window until a quit. Pumping from inside the pipeline's sections instead
// would leave the keys unread whenever the walker waits for room in the ring,
// while paused, and after the clip has ended.
//
// Between pumps the window thread sleeps on the window system's connection
// and on a wake descriptor that a quit writes. The clock's drawing may read
// events off the connection into the library's queue, where the connection
// no longer shows them: after each drawing call the clock looks into the
// queue and, when something waits there, writes the wake descriptor too. So
// the sleep lasts until an event, a wake or 250 ms (the pointer's hiding).
//
// window_lock is held by the playback thread while it opens the window and
// the sound device, by the clock thread for each tick (it draws and pauses
// the sound device), by the window thread while it pumps events or changes
// the window, and by a quit while it closes them. So a quit never meets a
// half-made window or a tick that is drawing, and no two threads are inside
// the library's window and sound calls at once.
//
// The end of the program: the default player ends at once from the thread
// that quits, the window locked for good. A player whose threads are joined
// winds them down instead: the quit stops the pipeline and raises
// quit_asked; the window thread then returns and joins the pipeline's
// thread, which ends the playback thread; the console's thread, its read
// cut short, joins that one and closes the clock, the sound and the window.
#include <SDL/SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "engine.h"

namespace {

std::mutex window_lock;
// Written once before the playback thread starts; read by the window thread.
std::atomic<BD_ControlHandler> control_handler{nullptr};
// The thread that reads the window's events, once it does (written under
// window_lock by it, read by quitters under the lock or by itself).
std::atomic<std::thread::id> window_thread{};
std::atomic<bool> window_loop{false};
// A quit asked: written by the quitting thread (release), read by the
// window thread, the walker's waits and the console's thread (acquire).
std::atomic<bool> quit_asked{false};
// Set once by the console's thread before any other thread starts.
bool threads_joined = false;
pthread_t console_thread;
// /dev/null, put in place of standard input when a quit cuts the console's
// read short (opened before any other thread starts).
int no_input = -1;

constexpr int idle_wait_ms = 250;
// Written by a quit (any thread) to end the window thread's sleep. Made once
// by the window thread before its loop (release), read by quitters
// (acquire); never closed, so a late quit never writes to a reused number.
std::atomic<int> window_wake_fd{-1};
// How long a quit waits for the window thread to end the program before it
// ends it itself: the window thread ends it at its next pump, which the wake
// brings at once.
constexpr timespec quit_wait = {2, 0};

// window_lock is held: the clock draws no more and nothing opens the window.
[[noreturn]] void release_and_exit()
{
    if (sound_open.load(std::memory_order_acquire))
        SDL_CloseAudio();
    SDL_Quit();
    fflush(stdout);
    fflush(stderr);
    // Not exit(): the other threads still run on the movie record and the
    // engine's tables, which static destructors would free under them.
    _exit(0);
}

// The console thread's read is cut short (EINTR) by the signal, and any
// later read finds the end of its input: a quit that comes just before the
// read is not lost.
void end_input(int)
{
    if (no_input >= 0)
        dup2(no_input, STDIN_FILENO);
}

bool control_of_key(SDLKey key, BD_WindowControl *control)
{
    switch (key) {
    case SDLK_q:
    case SDLK_ESCAPE: *control = BD_CONTROL_QUIT; return true;
    case SDLK_SPACE: *control = BD_CONTROL_PAUSE_TOGGLE; return true;
    case SDLK_LEFT: *control = BD_CONTROL_BACK_10; return true;
    case SDLK_RIGHT: *control = BD_CONTROL_FORWARD_10; return true;
    case SDLK_DOWN: *control = BD_CONTROL_BACK_60; return true;
    case SDLK_UP: *control = BD_CONTROL_FORWARD_60; return true;
    case SDLK_PAGEUP: *control = BD_CONTROL_PREVIOUS_CHAPTER; return true;
    case SDLK_PAGEDOWN: *control = BD_CONTROL_NEXT_CHAPTER; return true;
    case SDLK_a: *control = BD_CONTROL_NEXT_AUDIO; return true;
    case SDLK_s: *control = BD_CONTROL_NEXT_SUBTITLE; return true;
    case SDLK_9: *control = BD_CONTROL_VOLUME_DOWN; return true;
    case SDLK_0: *control = BD_CONTROL_VOLUME_UP; return true;
    case SDLK_m: *control = BD_CONTROL_MUTE_TOGGLE; return true;
    case SDLK_o: *control = BD_CONTROL_SHOW_OSD; return true;
    default: return false;
    }
}

}  // namespace

std::mutex &orva_windowLock()
{
    return window_lock;
}

const char *orva_windowCaption(const BD_MovieData *mdata)
{
    if (!orva_policy(mdata->opt).window_keys)
        return "Maravel 0.1 alpha";
    // The disc's folder: the last name of the root, trailing slashes aside.
    static char caption[sizeof mdata->disc_root + 16];
    size_t end = strnlen(mdata->disc_root, sizeof mdata->disc_root);
    while (end > 0 && mdata->disc_root[end - 1] == '/')
        end--;
    size_t start = end;
    while (start > 0 && mdata->disc_root[start - 1] != '/')
        start--;
    if (start == end)
        return "kinoro";
    snprintf(caption, sizeof caption, "%.*s - kinoro", static_cast<int>(end - start), mdata->disc_root + start);
    return caption;
}

void orva_setControlHandler(BD_ControlHandler handler)
{
    control_handler.store(handler, std::memory_order_release);
}

void orva_quitSetUp(bool joined)
{
    threads_joined = joined;
    console_thread = pthread_self();
    if (!joined)
        return;
    no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction sa = {};
    sa.sa_handler = end_input;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);
}

bool orva_quitAsked()
{
    return quit_asked.load(std::memory_order_acquire);
}

void orva_windowRun(BD_MovieData *mdata)
{
    // The descriptors the sleep between pumps waits on: the wake, and the
    // window system's connection when there is one (not with the dummy
    // driver). Window thread only.
    pollfd sleep_on[2] = {{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), POLLIN, 0}, {-1, POLLIN, 0}};
    window_wake_fd.store(sleep_on[0].fd, std::memory_order_release);
    {
        std::lock_guard<std::mutex> hold(window_lock);
        window_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
        window_loop.store(true, std::memory_order_relaxed);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display)
            sleep_on[1].fd = ConnectionNumber(info.info.x11.display);
    }
    for (;;) {
        if (quit_asked.load(std::memory_order_acquire)) {
            if (threads_joined)
                return;  // the quit has stopped the pipeline, which its starter joins
            window_lock.lock();
            release_and_exit();
        }
        // Controls are carried out after the lock is let go: they print,
        // seek and may quit, which takes the lock itself.
        constexpr int most = 16;
        BD_WindowControl controls[most];
        int n = 0;
        {
            std::lock_guard<std::mutex> hold(window_lock);
            SDL_Event ev;
            orva_windowIdle();
            while (n < most && SDL_PollEvent(&ev)) {
                bool quit = false;
                if (orva_windowEvent(ev, &quit)) {
                    if (quit)
                        controls[n++] = BD_CONTROL_QUIT;
                } else if (ev.type == SDL_QUIT)
                    controls[n++] = BD_CONTROL_QUIT;
                else if (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == SDLK_f)
                    SDL_WM_ToggleFullScreen(scr);
                else if (ev.type == SDL_KEYDOWN && control_of_key(ev.key.keysym.sym, &controls[n]))
                    n++;
            }
        }
        BD_ControlHandler handler = control_handler.load(std::memory_order_acquire);
        for (int k = 0; k < n && handler; k++)
            handler(mdata, controls[k]);
        if (n == most || quit_asked.load(std::memory_order_acquire))
            continue;
        if (poll(sleep_on, sleep_on[1].fd >= 0 ? 2 : 1, idle_wait_ms) > 0 &&
            (sleep_on[0].revents & POLLIN)) {
            eventfd_t count;
            eventfd_read(sleep_on[0].fd, &count);
        }
    }
}

void orva_windowEventsRead()
{
    SDL_Event ev;
    if (SDL_PeepEvents(&ev, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) <= 0)
        return;
    if (const int fd = window_wake_fd.load(std::memory_order_acquire); fd >= 0)
        eventfd_write(fd, 1);
}

void orva_quit()
{
    fflush(stdout);
    if (threads_joined) {
        quit_asked.store(true, std::memory_order_release);
        if (const int fd = window_wake_fd.load(std::memory_order_acquire); fd >= 0)
            eventfd_write(fd, 1);
        orva_pipelineStop();
        if (!pthread_equal(pthread_self(), console_thread))
            pthread_kill(console_thread, SIGUSR2);
        return;
    }
    if (window_thread.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        window_lock.lock();
        if (window_loop.load(std::memory_order_relaxed)) {
            // The window belongs to the window thread: it closes it at its
            // next poll and ends the program. Should it not, this thread does.
            quit_asked.store(true, std::memory_order_release);
            window_lock.unlock();
            if (const int fd = window_wake_fd.load(std::memory_order_acquire); fd >= 0)
                eventfd_write(fd, 1);
            nanosleep(&quit_wait, nullptr);
            window_lock.lock();
        }
    } else {
        window_lock.lock();
    }
    release_and_exit();
}

void orva_playbackEnd()
{
    orva_clockStop();
    std::lock_guard<std::mutex> hold(window_lock);
    if (sound_open.load(std::memory_order_acquire))
        SDL_CloseAudio();
    SDL_Quit();
}
