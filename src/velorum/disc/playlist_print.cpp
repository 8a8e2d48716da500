// Text listing of a parsed movie playlist: one line per play item, angle,
// stream and mark. Numbers are decimal unless shown with 0x; coding types are
// followed by their name when the format defines one.

#include "playlist.h"

namespace {

bool printable(const char *b, size_t n)
{
    for (size_t k = 0; k < n; k++)
        if (b[k] < 0x20 || b[k] > 0x7e)
            return false;
    return true;
}

void print_stream(FILE *out, const char *kind, uint32_t pid, uint8_t coding)
{
    fprintf(out, "  %s 0x%04x coding 0x%02x", kind, pid, coding);
    if (const char *name = orva_codingName(coding))
        fprintf(out, " (%s)", name);
}

void print_format(FILE *out, uint8_t format, uint8_t rate)
{
    fprintf(out, " format %u rate %u", format, rate);
}

// Ends a stream line, with the language when it is plain text.
void end_stream(FILE *out, const BD_Lang *lang)
{
    if (lang && printable(lang->data(), 3))
        fprintf(out, " lang %.3s", lang->data());
    fputc('\n', out);
}

}  // namespace

// Stream coding types of the movie playlist format; the video values are the
// MPEG-2 systems stream types, the others the format's own. Each name is one
// word, so that listings can be split on blanks.
const char *orva_codingName(uint8_t coding)
{
    switch (coding) {
    case 0x01:
        return "mpeg1";
    case 0x02:
        return "mpeg2";
    case 0x03:
        return "mp1";
    case 0x04:
        return "mp2";
    case 0x1b:
        return "h264";
    case 0x20:
        return "mvc";
    case 0x24:
        return "hevc";
    case 0xea:
        return "vc1";
    case 0x80:
        return "lpcm";
    case 0x81:
        return "ac3";
    case 0x82:
        return "dts";
    case 0x83:
        return "truehd";
    case 0x84:
        return "eac3";
    case 0x85:
        return "dts-hd-hr";
    case 0x86:
        return "dts-hd-ma";
    case 0x90:
        return "pg";
    case 0x91:
        return "ig";
    case 0x92:
        return "text";
    case 0xa1:
        return "eac3-secondary";
    case 0xa2:
        return "dts-hd-secondary";
    default:
        return nullptr;
    }
}

// Backslashes are escaped too, so that the output is unambiguous.
void orva_printChars(FILE *out, const char *b, size_t n)
{
    for (size_t k = 0; k < n; k++) {
        if (printable(b + k, 1) && b[k] != '\\')
            fputc(b[k], out);
        else
            fprintf(out, "\\x%02x", static_cast<unsigned char>(b[k]));
    }
}

void orva_printPlayList(FILE *out, const BD_PlayList &pl, int playlist_num)
{
    fprintf(out, "playlist %05d.mpls version ", playlist_num);
    orva_printChars(out, pl.version.data(), 4);
    fprintf(out, ": %u play items, %u sub-paths, %u marks\n", pl.playlength, pl.sublength, pl.mark_length);

    for (size_t i = 0; i < pl.playlength; i++) {
        unsigned angles = pl.multiangle[i] == 1 ? pl.angleEntries[i] : 1;
        fprintf(out, "item %zu clip ", i);
        orva_printChars(out, pl.clipname[i][0].data(), 5);
        fprintf(out, " in %u out %u angles %u\n", pl.intime[i], pl.outtime[i], angles);
        for (unsigned a = 1; a < angles; a++) {
            fprintf(out, "  angle %u clip ", a);
            orva_printChars(out, pl.clipname[i][a].data(), 5);
            fputc('\n', out);
        }

        for (size_t j = 0; j < pl.p_vs_length[i]; j++) {
            print_stream(out, "video", pl.vs_pid[i][j], pl.vs_coding[i][j]);
            print_format(out, pl.vs_format[i][j], pl.vs_framerate[i][j]);
            end_stream(out, nullptr);
        }
        for (size_t j = 0; j < pl.p_as_length[i]; j++) {
            print_stream(out, "audio", pl.as_pid[i][j], pl.as_coding[i][j]);
            print_format(out, pl.as_ptype[i][j], pl.as_samplerate[i][j]);
            end_stream(out, &pl.as_lang[i][j]);
        }
        for (size_t j = 0; j < pl.pgtxs_length[i]; j++) {
            print_stream(out, "pg", pl.pgtxs_pid[i][j], pl.pgtxs_coding[i][j]);
            end_stream(out, &pl.pgtxs_lang[i][j]);
        }
        for (size_t j = 0; j < pl.igs_length[i]; j++) {
            print_stream(out, "ig", pl.igs_pid[i][j], pl.igs_coding[i][j]);
            end_stream(out, &pl.igs_lang[i][j]);
        }
        for (size_t j = 0; j < pl.s_as_length[i]; j++) {
            print_stream(out, "secondary-audio", pl.s_as_pid[i][j], pl.s_as_coding[i][j]);
            print_format(out, pl.s_as_ptype[i][j], pl.s_as_samplerate[i][j]);
            end_stream(out, &pl.s_as_lang[i][j]);
        }
        for (size_t j = 0; j < pl.s_vs_length[i]; j++) {
            print_stream(out, "secondary-video", pl.s_vs_pid[i][j], pl.s_vs_coding[i][j]);
            print_format(out, pl.s_vs_format[i][j], pl.s_vs_framerate[i][j]);
            end_stream(out, nullptr);
        }
    }

    for (size_t k = 0; k < pl.mark_length; k++)
        fprintf(out, "mark %zu type %u item %u time %u duration %u\n", k, pl.mark_type[k], pl.mark_idRef[k],
                pl.mark_timestamp[k], pl.mark_duration[k]);
}
