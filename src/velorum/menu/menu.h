// The state of a shown menu and what the user does with it: moves between
// buttons along their neighbours, activation through the command machine,
// the pop-up, the user-operation mask, and the page drawn as an overlay.
// Pure over its records; the caller owns the thread (the console's).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ig.h"
#include "nav.h"

// User operations by their bit in a mask, counted from the top bit.
enum BD_UserOp {
    BD_UO_MENU_CALL = 0,
    BD_UO_TITLE_SEARCH = 1,
    BD_UO_CHAPTER_SEARCH = 2,
    BD_UO_TIME_SEARCH = 3,
    BD_UO_SKIP_NEXT = 4,
    BD_UO_SKIP_PREVIOUS = 5,
    BD_UO_STOP = 7,
    BD_UO_PAUSE_ON = 8,
    BD_UO_PAUSE_OFF = 9,
    BD_UO_STILL_OFF = 10,
    BD_UO_FORWARD = 11,
    BD_UO_BACKWARD = 12,
    BD_UO_RESUME = 13,
    BD_UO_MOVE_UP = 14,
    BD_UO_MOVE_DOWN = 15,
    BD_UO_MOVE_LEFT = 16,
    BD_UO_MOVE_RIGHT = 17,
    BD_UO_SELECT = 18,
    BD_UO_ACTIVATE = 19,
    BD_UO_SELECT_ACTIVATE = 20,
    BD_UO_AUDIO_CHANGE = 21,
    BD_UO_ANGLE_CHANGE = 23,
    BD_UO_POPUP_ON = 24,
    BD_UO_POPUP_OFF = 25,
    BD_UO_SUBTITLE_TOGGLE = 26,
    BD_UO_SUBTITLE_CHANGE = 27,
};
// "move up", "pop-up on", ...
const char *orva_userOpName(BD_UserOp op);
bool orva_userOpMasked(uint64_t mask, BD_UserOp op);

enum BD_MenuDirection { BD_MENU_UP, BD_MENU_DOWN, BD_MENU_LEFT, BD_MENU_RIGHT };

struct BD_MenuState {
    const BD_IgMenu *menu = nullptr;  // outlives the state
    int page = -1;                    // index in menu->composition.pages, -1 none
    uint16_t selected = BD_IG_NONE;
    uint16_t activated = BD_IG_NONE;  // drawn activated until the selection moves
    bool shown = false;               // an always-on menu is always shown
    bool still = false;               // the commands asked the playlist to hold its picture
    std::vector<uint16_t> valid;      // per overlap group of the page: the button shown, or none
};

// What an operation did. Refused: ok false, why names the reason. When a
// button's commands ran, ran is set and event is how they ended (a playlist
// to play, a title jumped to, BD_HDMV_BUTTON_END when the menu goes on).
// sound is the button sound it calls for (0xff none): the activated state's
// when a button ran, else the selected state's when the selection moved.
struct BD_MenuResult {
    bool ok = true;
    std::string why;
    bool ran = false;
    BD_HdmvEvent event;
    uint8_t sound = 0xff;
};

// Starts menu on its first page (a pop-up menu hidden until called); the
// page's default activated button runs at once.
BD_MenuResult orva_menuOpen(BD_MenuState *s, const BD_IgMenu *menu, BD_Hdmv *vm, FILE *err);
// Shows the page of that id; the buttons' overlap groups return to their defaults.
bool orva_menuSetPage(BD_MenuState *s, int page_id, BD_Hdmv *vm);
// The button of that id shown on the page; null when it is not.
const BD_IgButton *orva_menuButton(const BD_MenuState &s, uint16_t id);

BD_MenuResult orva_menuMove(BD_MenuState *s, BD_MenuDirection dir, BD_Hdmv *vm, FILE *err);
BD_MenuResult orva_menuActivate(BD_MenuState *s, BD_Hdmv *vm, FILE *err);
// Selects the button (a mouse over it), and activates it when activate is set (a click).
BD_MenuResult orva_menuSelect(BD_MenuState *s, uint16_t id, bool activate, BD_Hdmv *vm, FILE *err);
// Shows or hides a pop-up menu.
BD_MenuResult orva_menuPopup(BD_MenuState *s, bool on);
// The button shown under point (x, y) of the composition; BD_IG_NONE for none.
uint16_t orva_menuButtonAt(const BD_MenuState &s, int x, int y);

// The composition's time-outs for the caller's clock: after composition_end
// the menu goes, after selection_end the selection stays; user_idle ticks
// without a key hide a pop-up (orva_menuUserTimeout). 90 kHz; 0 none.
struct BD_MenuTimeouts {
    uint64_t composition_end = 0, selection_end = 0;
    uint32_t user_idle = 0;
};
BD_MenuTimeouts orva_menuTimeouts(const BD_MenuState &s);
// The user time-out has passed: a pop-up menu hides; an always-on one stays.
void orva_menuUserTimeout(BD_MenuState *s);

// The page's buttons in their states, at the composition's size: 4 bytes a
// pixel (Y, Cr, Cb, alpha) as the subtitle overlay has them. frame picks the
// picture of animated states (0 the first, past the last: the last).
struct BD_MenuOverlay {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
void orva_menuRender(const BD_MenuState &s, unsigned frame, BD_MenuOverlay *out);
// How the page's buttons animate in the states drawn now: the most pictures
// a state has, whether one of them starts again after its last, and the
// video frames each picture lasts.
struct BD_MenuAnimation {
    unsigned pictures = 1;
    bool repeats = false;
    unsigned frames_per_picture = 1;
};
BD_MenuAnimation orva_menuAnimation(const BD_MenuState &s);
// The picture of effects due ticks (90 kHz) after they began: its index in
// fx.effects, or -1 once they are over (at once when there are none).
int orva_menuEffectAt(const BD_IgEffects &fx, uint64_t ticks);
// Picture number picture of the page's in effect (or out effect), each
// object cropped and clipped to its window; false when there is no such picture.
bool orva_menuRenderEffect(const BD_MenuState &s, bool out_effect, size_t picture, BD_MenuOverlay *out);
