/*
 * Gives tests their scratch folders, whole-file reads and writes, disc trees, shell commands and
 * readings of process state. Disc trees are built through write_file, which makes missing parent
 * folders, so callers need not prepare any. Setup and file failures throw, while the probing
 * helpers report them as -1, 0 or an empty result. No state is kept between calls.
 */
#include "testutil.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "kinoro-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and tmpl holds the real
    // name only afterwards.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void make_disc(const std::string &root, const std::vector<uint8_t> &mpls, int playlist_num)
{
    char name[32];
    snprintf(name, sizeof name, "%05d.mpls", playlist_num);
    write_file(root + "/BDMV/PLAYLIST/" + name, mpls);
    // Made here so that the folder exists even when no clip is added.
    std::filesystem::create_directories(root + "/BDMV/STREAM");
}

void add_clip(const std::string &root, const std::string &clip, const std::vector<uint8_t> &bytes)
{
    write_file(root + "/BDMV/STREAM/" + clip + ".m2ts", bytes);
}

int run_command(const std::string &cmd, std::string *out)
{
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    // Reads to the end even without out, so the command cannot block on a full pipe. Output is
    // appended to what out already holds.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out)
            out->append(buf, n);
    int status = pclose(p);
    // A shell ended by a signal has no exit status and gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> probe_files_in_tmp()
{
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
        std::string name = entry.path().filename().string();
        // The prefix and suffix take 5 characters each, so at least one must stand between them:
        // "temp_.m2ts" is passed over.
        if (name.rfind("temp_", 0) == 0 && name.size() > 5 + 5 &&
            name.compare(name.size() - 5, 5, ".m2ts") == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

std::string sanitizer_report(const std::string &stderr_text)
{
    for (const char *marker : {"Sanitizer", "runtime error:"}) {
        size_t at = stderr_text.find(marker);
        if (at != std::string::npos) {
            size_t begin = stderr_text.rfind('\n', at);
            begin = begin == std::string::npos ? 0 : begin + 1;
            // On a last line without a newline the count becomes huge, and substr cuts it to the
            // end of the text.
            return stderr_text.substr(begin, stderr_text.find('\n', at) - begin);
        }
    }
    return {};
}

long proc_status_kb(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // The colon keeps a key from matching a longer one that begins with it.
    const std::string prefix = key + ":";
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

int open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

void put16(std::vector<uint8_t> &b, unsigned v)
{
    // Only the low 16 bits are kept: 0x12345 appends 23 45.
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xffff);
}

bool wait_until(const std::function<bool()> &done, double timeout, double every)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        // Tested before the deadline, so done runs at least once even with a timeout of 0, and
        // again after the last sleep.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(every));
    }
}

uintmax_t file_bytes(const std::string &path)
{
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}
