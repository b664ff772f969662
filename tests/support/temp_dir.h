// A fresh directory for the files a test, benchmark or fuzz run writes,
// removed with everything in it at the end of the scope.
#ifndef QELVO_TEMP_DIR_H
#define QELVO_TEMP_DIR_H

#include <string>
#include <vector>

namespace qt {

class TempDir {
public:
    // Under base; by default the system's temporary directory (TMPDIR or /tmp).
    explicit TempDir(const std::string &base = "");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;  // names in the directory, sorted

private:
    std::string path_;
};

// A whole file's bytes (empty when it cannot be read), and a file made to
// hold exactly these.
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

// A memory file system to make one under when there is one (/dev/shm), else
// the system's temporary directory.
std::string memoryBase();

}  // namespace qt

#endif
