/* A fresh folder of the host's under /tmp, removed with everything in it when its owner ends. */
#ifndef VEXA_HOST_FOLDER_H
#define VEXA_HOST_FOLDER_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vexa::test {

class HostFolder {
public:
    /* path is empty when the folder could not be made. */
    explicit HostFolder(const std::string &prefix = "vexa-test")
    {
        std::string name = "/tmp/" + prefix + ".XXXXXX";
        if (mkdtemp(name.data())) path = name;
    }
    ~HostFolder()
    {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    HostFolder(const HostFolder &) = delete;
    HostFolder &operator=(const HostFolder &) = delete;

    std::string path;
};

}  // namespace vexa::test

#endif
