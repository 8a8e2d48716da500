// The disc's menu while a title plays: the walker decodes the interactive
// graphics stream of the playing item, the console and the window act on the
// menu shown, the clock draws it (present.h: orva_menuCompose).
//
// Threads: one lock (menu_lock in menu_live.cpp) guards the menu and its
// state; the walker takes it to publish a decoded menu, the console and the
// window thread to act, the clock to draw. Button commands run on the title's
// machine under its own lock, taken after the menu's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "nav.h"

struct BD_MovieData;

// What the title player carries out of what the machine did through a
// menu, on its session: go, a playlist reached (a button's commands, the
// menu call: BD_HDMV_PLAY, the title is the machine's PSR 4); ran, a
// button's commands ran (the registers they set, such as the streams, may
// have changed). Called with both locks held: they must not wait.
struct BD_MenuHooks {
    void *session = nullptr;
    void (*go)(void *session, const BD_HdmvEvent &ev) = nullptr;
    void (*ran)(void *session) = nullptr;
    // The menu call: the machine suspends or ends the title and starts the
    // Top Menu (vm_lock held); false, with the reason in *ev, when it can't.
    bool (*menu_call)(void *session, BD_HdmvEvent *ev) = nullptr;
};

// Before the walker starts: menus are read, shown and driven, their
// commands run on vm, which its other user only touches holding vm_lock.
// hooks outlives playback.
void orva_menuLiveEnable(BD_Hdmv *vm, std::mutex *vm_lock, const BD_MenuHooks *hooks);
// Walker: another playlist is open; the menu of the one before is gone.
void orva_menuReset();

// Walker: play item item of mdata is entered (start, join, seek). Its first
// interactive graphics stream is read from now on (as mdata->pids[3]); a
// display set being gathered is dropped; an item without one hides the menu.
void orva_menuItem(BD_MovieData *mdata, int item);
// Walker: one PES payload of that stream, with its time stamp.
void orva_menuPayload(const uint8_t *data, int32_t size, int64_t pts);

// Console thread: runs line when it is a menu command (up, down, left,
// right, ok, popup, menu) and prints its one answer line; false otherwise.
bool orva_menuCommand(const char *line);
// The field status appends: " menu none", " menu hidden" or
// " menu shown button N" (N none when no button is selected).
std::string orva_menuStatusField();
