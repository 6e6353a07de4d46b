/*
 * Implements the temporary-folder fixture and the whole-file helpers. The constructor makes a
 * uniquely named folder with mkdtemp, and the destructor deletes it with everything in it.
 * ReadFile, WriteFile and ListDir work on paths inside such a folder.
 */
#include "temp_dir.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexa::test {

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X's in place, so the
    // template must be a writable buffer.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vexa-test.XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing out of the destructor, and a failed
    // removal is ignored.
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::vector<std::string> ListDir(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vexa::test
