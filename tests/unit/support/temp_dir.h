/* Test fixtures shared by the unit tests. */
#ifndef VEXA_TEST_TEMP_DIR_H
#define VEXA_TEST_TEMP_DIR_H

#include <string>
#include <vector>

namespace vexa::test {

/* A fresh folder under $TMPDIR (or /tmp), removed with its contents at scope end. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string Path(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/* Whole-file helpers for fixtures. */
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data);
/* Names in a folder but "." and "..", sorted. */
std::vector<std::string> ListDir(const std::string &dir);

}  // namespace vexa::test

#endif
