/*
 * Creates uniquely named directories that last as long as their TempDir, and reads and writes
 * whole files in binary mode. A directory that cannot be created ends the process, while errors on
 * removing one are ignored.
 */
#include "temp_dir.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qt {

TempDir::TempDir(const std::string &base) {
    const std::string under = base.empty() ? std::filesystem::temp_directory_path().string() : base;
    // mkdtemp needs the six trailing X characters and overwrites them in place, so this string
    // becomes the real directory name.
    std::string pattern = under + "/qelvo-XXXXXX";
    // Nothing can run without its directory.
    if (mkdtemp(pattern.data()) == nullptr) {
        perror(("mkdtemp " + pattern).c_str());
        abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, remove_all does not throw on file system errors, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string memoryBase() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : ""; }

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace qt
