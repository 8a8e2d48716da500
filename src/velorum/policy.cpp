// The engine's policy: the one place where the options decide between the
// default player and extended mode.
#include "engine.h"

namespace {

// Callers branch on single fields, not on the mode: with first_playable_tracks false,
// orva_resolveTrack settles a default audio choice on 0x1100 or none, and with title_time_line
// false, orva_lineTime hands stamps back unchanged.
constexpr BD_Policy default_policy = {
    .every_coding = false,
    .quiet_output = false,
    .first_playable_tracks = false,
    .whole_title = false,
    .item_times_on_clip_clock = false,
    .title_time_line = false,
    .answers_at_once = false,
    .ring_pictures = BD_RING_SLOTS,
    .clock_follows_sound = false,
    .sound_gated_by_place = false,
    .stereo_device = false,
    .window_keys = false,
    .threads_joined_at_quit = false,
    .status_names_served_tracks = false,
    .seek_skips_unreferenced = false,
    .window_four_byte_pixels = false,
    .units_per_hand_over = 1,
};

// A field left out of either table would silently become zero or false, so a new one needs its
// value in both, in declaration order.
constexpr BD_Policy extended_policy = {
    .every_coding = true,
    .quiet_output = true,
    .first_playable_tracks = true,
    .whole_title = true,
    .item_times_on_clip_clock = true,
    .title_time_line = true,
    .answers_at_once = true,
    .ring_pictures = BD_SHORT_RING,
    .clock_follows_sound = true,
    .sound_gated_by_place = true,
    .stereo_device = true,
    .window_keys = true,
    .threads_joined_at_quit = true,
    .status_names_served_tracks = true,
    .seek_skips_unreferenced = true,
    .window_four_byte_pixels = true,
    .units_per_hand_over = 32,
};

}  // namespace

// Looks at opt.extended alone. The reference is to a constant table, so it stays valid after opt
// is gone.
const BD_Policy &orva_policy(const BD_Options &opt)
{
    return opt.extended ? extended_policy : default_policy;
}

// Overwrites all ten switches in both directions, so a switch set singly beforehand is lost;
// extended must be settled first.
void orva_modeFeatures(BD_Options *opt)
{
    const bool on = opt->extended;
    opt->disc_navigation = on;
    opt->subtitles_by_clock = on;
    opt->window_fits_picture = on;
    opt->sound_level_control = on;
    opt->tone_map_hdr = on;
    opt->console_short_forms = on;
    opt->disc_menus = on;
    opt->track_preference_lists = on;
    opt->end_with_title = on;
    opt->on_screen_display = on;
}

BD_Options orva_extendedOptions(const BD_Options &opt)
{
    // Works on a copy: the caller's options stay as they are, and choices such as audio or angle
    // carry over.
    BD_Options extended = opt;
    extended.extended = true;
    orva_modeFeatures(&extended);
    return extended;
}
