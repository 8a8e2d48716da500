// Small helpers for tests: scratch folders, files, disc trees, the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A new empty folder under the system's temporary folder, removed with the object.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// Big-endian fields appended to b, as the disc's files and segments hold them.
void put16(std::vector<uint8_t> &b, unsigned v);
void put32(std::vector<uint8_t> &b, uint32_t v);

void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_file(const std::string &path);
// Creates BDMV/PLAYLIST/NNNNN.mpls under root (and BDMV/STREAM).
void make_disc(const std::string &root, const std::vector<uint8_t> &mpls, int playlist_num = 0);
// Writes root/BDMV/STREAM/<clip>.m2ts.
void add_clip(const std::string &root, const std::string &clip, const std::vector<uint8_t> &bytes);
// Runs a shell command; returns its exit status, standard output in out.
int run_command(const std::string &cmd, std::string *out = nullptr);
// Probe files left in /tmp by title opening (temp_*.m2ts).
std::vector<std::string> probe_files_in_tmp();

// The first line of a sanitizer report in a program's standard error, or an
// empty string when it holds none.
std::string sanitizer_report(const std::string &stderr_text);

// A size field of /proc/<pid>/status in KiB (key as "VmRSS", "VmHWM"); -1
// when it cannot be read.
long proc_status_kb(pid_t pid, const std::string &key);

// Descriptors this process has open now (as /proc/self/fd lists them).
int open_fds();

// Checks done() every `every` seconds until it holds or timeout seconds have
// passed; whether it held. Tests wait this way for a state the program names
// (an answer, a file's growth, a log line), with a deadline meant for a busy
// two-processor machine under the sanitizers, never as a measure of speed.
bool wait_until(const std::function<bool()> &done, double timeout, double every = 0.05);

// Size of a file in bytes; 0 while it does not exist.
uintmax_t file_bytes(const std::string &path);
