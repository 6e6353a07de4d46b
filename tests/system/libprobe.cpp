/* libprobe: calls the library's fixed-path operations inside the appliance sandbox and prints
 * what they answered, so that a scenario can check them without a hook in the product.
 *
 *   libprobe COMMAND [ARGS] [COMMAND [ARGS] ...]
 *
 * Commands run in order in one process (the capability answers are cached per process). Each
 * prints one line "NAME RESULT 0xCODE" (CODE: the last-error record, cleared before the call),
 * followed by its items, one per line, indented by two blanks:
 *
 *   info-yes KEY            VLIBCInfoKeyIsYes
 *   usbstation | raid | dualhead
 *   hwversion SIZE          VLIBCHwVersionGet; item: the buffer, escaped
 *   svc-get SERVICE         merged object; item: its JSON text (members in file order)
 *   svc-layer SERVICE TYPE  one layer's object (0 default, 1 override, 2 runtime)
 *   svc-string SERVICE KEY  VLIBCServiceCfgStringValueGet into 64 bytes; item: the value
 *   svc-enum | svc-cfg-enum service names / default file paths
 *   svc-info-get SERVICE INFO
 *   svc-info-set SERVICE INFO N ITEM... (N items; N "null" passes no list)
 *   svc-is-package SERVICE
 *   fs-enum PREFIX ACCESS   PREFIX "-": none; ACCESS any, rw, ro or both
 *   fs-info PATH            FSInfoGet; item: "path device fsType rwStatus total avail
 *                           bsize*blocks bsize*bavail", the last two from statfs
 *   disk-part N DISK        VEXADiskPartitionGet; item: "START ID", the id in hexadecimal
 *   rm PATH                 unlink (to change a file between two calls)
 *
 * Exit status: 0 when every command could be run, 2 for a malformed command line. */
#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vexa_disk.h"
#include "vexa_fs.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_capability.h"
#include "vlibc_list.h"
#include "vlibc_servicecfg.h"

namespace {

struct Args {
    std::vector<std::string> v;
    size_t at = 0;
    bool Has(size_t n) const { return at + n <= v.size(); }
    const char *Next() { return v[at++].c_str(); }
};

void Usage(const char *why)
{
    fprintf(stderr, "libprobe: %s\n", why);
    exit(2);
}

std::string Escape(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void Head(const char *name, long long result)
{
    printf("%s %lld 0x%04X\n", name, result, static_cast<unsigned>(VLIBCErrGet()));
}

void Item(const std::string &text) { printf("  %s\n", text.c_str()); }

void Items(const StrList *list)
{
    for (int i = 0; list && i < list->count; ++i) Item(VLIBCListGet(list, i));
}

void Json(json_object *obj)
{
    if (obj) Item(json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
    json_object_put(obj);
}

int InfoMask(const char *name)
{
    static const struct {
        const char *name;
        int mask;
    } kInfos[] = {
        {"volume", SERVICE_INFO_VOLUME},     {"share", SERVICE_INFO_SHARE},
        {"upstart", SERVICE_INFO_UPSTART},   {"sysv", SERVICE_INFO_SYSV},
        {"required", SERVICE_INFO_REQUIRED}, {"conflict", SERVICE_INFO_CONFLICT},
        {"firewall", SERVICE_INFO_FIREWALL}, {"custom", SERVICE_INFO_CUSTOM},
        {"request", SERVICE_INFO_REQUEST},
    };
    for (const auto &i : kInfos)
        if (strcmp(i.name, name) == 0) return i.mask;
    return static_cast<int>(strtol(name, nullptr, 0));
}

int Access(const char *name)
{
    if (strcmp(name, "any") == 0) return 0;
    if (strcmp(name, "rw") == 0) return FS_ACCESS_RW;
    if (strcmp(name, "ro") == 0) return FS_ACCESS_RO;
    if (strcmp(name, "both") == 0) return FS_ACCESS_RW | FS_ACCESS_RO;
    Usage("access is any, rw, ro or both");
    return 0;
}

/* A fresh list for each listing command; freed after printing. */
struct List {
    StrList *p = VLIBCListAlloc(256);
    ~List() { VLIBCListFree(p); }
};

void FsInfo(const char *path)
{
    FS_INFO *info = nullptr;
    int rc = FSInfoGet(path, &info);
    Head("fs-info", rc);
    if (!info) return;
    struct statfs st;
    unsigned long long total = 0, avail = 0;
    if (statfs(path, &st) == 0) {
        total = static_cast<unsigned long long>(st.f_bsize) * st.f_blocks;
        avail = static_cast<unsigned long long>(st.f_bsize) * st.f_bavail;
    }
    char line[1024];
    snprintf(line, sizeof line, "%s %s %d %d %llu %llu %llu %llu", info->szPath, info->szDevice,
             info->fsType, info->rwStatus, static_cast<unsigned long long>(info->cbTotal),
             static_cast<unsigned long long>(info->cbAvail), total, avail);
    Item(line);
    FSInfoFree(info);
}

void RunOne(Args &a)
{
    const std::string cmd = a.Next();
    auto need = [&](size_t n) {
        if (!a.Has(n)) Usage(("missing arguments for " + cmd).c_str());
    };
    VLIBCErrSet(0, nullptr, 0);
    if (cmd == "info-yes") {
        need(1);
        const char *key = a.Next();
        Head(cmd.c_str(), VLIBCInfoKeyIsYes(key));
    } else if (cmd == "usbstation") {
        Head(cmd.c_str(), VLIBCIsUSBStation());
    } else if (cmd == "raid") {
        Head(cmd.c_str(), VLIBCSupportRaid());
    } else if (cmd == "dualhead") {
        Head(cmd.c_str(), VLIBCConfSupportDualHead());
    } else if (cmd == "hwversion") {
        need(1);
        const int size = atoi(a.Next());
        std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1), 'X');
        int rc = VLIBCHwVersionGet(buf.data(), size);
        Head(cmd.c_str(), rc);
        if (rc == 0) Item(Escape(std::string(buf.data(), strnlen(buf.data(), buf.size()))));
    } else if (cmd == "svc-get") {
        need(1);
        json_object *obj = VLIBCServiceCfgRootObjectGet(a.Next());
        Head(cmd.c_str(), obj ? 1 : 0);
        Json(obj);
    } else if (cmd == "svc-layer") {
        need(2);
        const char *service = a.Next();
        json_object *obj = VLIBCServiceCfgRootObjectGetByType(service, atoi(a.Next()));
        Head(cmd.c_str(), obj ? 1 : 0);
        Json(obj);
    } else if (cmd == "svc-string") {
        need(2);
        const char *service = a.Next();
        const char *key = a.Next();
        char value[64] = {};
        int rc = VLIBCServiceCfgStringValueGet(service, key, value, sizeof value);
        Head(cmd.c_str(), rc);
        if (rc == 1) Item(Escape(value));
    } else if (cmd == "svc-enum" || cmd == "svc-cfg-enum") {
        List list;
        int rc = cmd == "svc-enum" ? VLIBCServiceEnum(&list.p) : VLIBCServiceCfgEnum(&list.p);
        Head(cmd.c_str(), rc);
        Items(list.p);
    } else if (cmd == "svc-info-get") {
        need(2);
        const char *service = a.Next();
        const int info = InfoMask(a.Next());
        List list;
        Head(cmd.c_str(), VLIBCServiceCfgConfigInfoGet(service, info, &list.p));
        Items(list.p);
    } else if (cmd == "svc-info-set") {
        need(3);
        const char *service = a.Next();
        const int info = InfoMask(a.Next());
        const std::string count = a.Next();
        List list;
        if (count != "null") {
            const size_t n = static_cast<size_t>(atoi(count.c_str()));
            need(n);
            for (size_t i = 0; i < n; ++i) VLIBCListInsert(&list.p, a.Next());
        }
        VLIBCErrSet(0, nullptr, 0);
        Head(cmd.c_str(),
             VLIBCServiceCfgConfigInfoSet(service, info, count == "null" ? nullptr : list.p));
    } else if (cmd == "svc-is-package") {
        need(1);
        Head(cmd.c_str(), VLIBCServiceIsPackage(a.Next()));
    } else if (cmd == "fs-enum") {
        need(2);
        const char *prefix = a.Next();
        FS_PATH_FILTER filter{strcmp(prefix, "-") == 0 ? nullptr : prefix, Access(a.Next())};
        List list;
        Head(cmd.c_str(), VLIBCFSPathEnum(&filter, &list.p));
        Items(list.p);
    } else if (cmd == "fs-info") {
        need(1);
        FsInfo(a.Next());
    } else if (cmd == "disk-part") {
        need(2);
        const int part = atoi(a.Next());
        const char *disk = a.Next();
        unsigned long long start = 0;
        int id = 0;
        const long long sectors = VEXADiskPartitionGet(part, disk, &start, &id);
        Head(cmd.c_str(), sectors);
        if (sectors >= 0) Item(std::to_string(start) + " " + [id] {
            char hex[16];
            snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(id));
            return std::string(hex);
        }());
    } else if (cmd == "rm") {
        need(1);
        Head(cmd.c_str(), unlink(a.Next()));
    } else {
        Usage(("unknown command " + cmd).c_str());
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    Args a;
    for (int i = 1; i < argc; ++i) a.v.emplace_back(argv[i]);
    if (a.v.empty()) Usage("no command");
    while (a.Has(1)) RunOne(a);
    return 0;
}
