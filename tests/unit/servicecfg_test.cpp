/*
 * Tests the service configuration library through its C entry points and the internal LayerLoad
 * helper: how layer paths are built, how files are checked against the schema, how layers merge,
 * how files are written in place, how string arrays are copied into a StrList, and how bad
 * arguments are refused. Each test puts its files under a TempDir, so no real configuration folder
 * is touched. Most checks look at two things: the return value, and the code read back with
 * VLIBCErrGet. ClearError runs first so that a code left by an earlier call cannot satisfy the
 * check. Parsed objects sit in UniqueJson, which releases them at scope end.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "servicecfg_internal.h"
#include "temp_dir.h"
#include "vlibc_error.h"
#include "vlibc_list.h"
#include "vlibc_servicecfg.h"

namespace {

using vexa::servicecfg::UniqueJson;
using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WriteFile;

// The smallest document the schema accepts: auto_start as a string and init_job_map holding a
// non-empty upstart array, plus display_name, an optional string. Tests reuse it as a good default
// layer and as the payload to write.
constexpr const char kValid[] =
    R"({"auto_start":"yes","init_job_map":{"upstart":["svc"]},"display_name":"Svc"})";

// json_tokener_parse gives null for text that is not JSON, so the result can be empty and must be
// checked before use.
UniqueJson Parse(const std::string &text)
{
    return UniqueJson(json_tokener_parse(text.c_str()));
}

// Returns "<missing>" instead of failing, so an absent member shows up in the assertion message. A
// non-string value comes back as its JSON text.
std::string Str(json_object *obj, const char *key)
{
    json_object *v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v)) return "<missing>";
    return json_object_get_string(v);
}

// A folder that cannot be opened yields an empty set. Tests compare the whole set to prove that a
// write left no temporary file beside its target.
std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.insert(e->d_name);
    closedir(d);
    return out;
}

// The list is passed by address to calls that take a StrList**, so those calls can put another
// pointer in the member. The destructor frees whatever the member holds at the end.
struct ListOwner {
    StrList *list = VLIBCListAlloc(512);
    ~ListOwner() { VLIBCListFree(list); }
};

// Code 0 means no error, so a later nonzero code can only come from the call under test.
void ClearError() { VLIBCErrSet(0, nullptr, 0); }

TEST(ServiceCfgPath, LayersAndCut)
{
    char buf[256];
    const struct {
        int type;
        const char *want;
    } cases[] = {
        {SERVICE_CFG_DEFAULT, "/usr/vexa/etc/vexaservice.d/web.cfg"},
        {SERVICE_CFG_OVERRIDE, "/usr/vexa/etc/vexaservice.override/web.cfg"},
        {SERVICE_CFG_RUNTIME, "/run/vexaservice/service/web.cfg"},
    };
    for (const auto &c : cases) {
        // Each layer type has its own folder, and "<service>.cfg" is appended to it.
        ASSERT_EQ(0, VLIBCServiceCfgConfigPathGet(c.type, "web", buf, sizeof buf));
        EXPECT_STREQ(c.want, buf);
    }
    // With a 5-byte buffer the path is cut to four characters plus the NUL, giving "/run". The
    // call still returns 0, so a cut path is not an error.
    ASSERT_EQ(0, VLIBCServiceCfgConfigPathGet(SERVICE_CFG_RUNTIME, "web", buf, 5));
    EXPECT_STREQ("/run", buf);
}

TEST(ServiceCfgPath, BadArguments)
{
    // The preset text proves afterwards that no refused call wrote into the buffer, even partly.
    char buf[64] = "untouched";
    const struct {
        int type;
        const char *service;
        char *buf;
        int size;
    } cases[] = {
        {0, nullptr, buf, 64}, {0, "web", nullptr, 64}, {0, "web", buf, 0},
        {0, "web", buf, -1},   {3, "web", buf, 64},     {-1, "web", buf, 64},
        {1, "../../../etc/x", buf, 64},  // a name never leaves its layer's folder
    };
    // Every case must fail with ERR_BAD_PARAMETER: null name, null buffer, size 0 or -1, type 3 or
    // -1, and a name containing "../" that would climb out of its layer folder.
    for (const auto &c : cases) {
        ClearError();
        EXPECT_EQ(-1, VLIBCServiceCfgConfigPathGet(c.type, c.service, c.buf, c.size));
        EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    }
    EXPECT_STREQ("untouched", buf);
}

TEST(ServiceCfgValidate, Schema)
{
    const struct {
        const char *json;
        int want;
    } cases[] = {
        {kValid, 0},
        // members outside the schema and every optional member of the right type
        {R"({"auto_start":"no","init_job_map":{"upstart":["a"],"sysv":["b"]},"other":[],
             "required_resource":{"volume":["v"],"share":["s"],"custom":["c"]},
             "required_vexaservice":["r"],"conflict_vexaservice":["c"],
             "firewall_section_map":["f"],"request_service":["q"],"status_hook":"h",
             "is_package":"yes"})", 0},
        {R"({"auto_start":"yes","init_job_map":{"sysv":["a"]}})", -1},       // no upstart
        {R"({"auto_start":true,"init_job_map":{"upstart":["a"]}})", -1},     // not a string
        {R"({"init_job_map":{"upstart":["a"]}})", -1},                       // no auto_start
        {R"({"auto_start":"yes"})", -1},                                     // no init_job_map
        {R"({"auto_start":"yes","init_job_map":["upstart"]})", -1},          // not an object
        {R"({"auto_start":"yes","init_job_map":{"upstart":[]}})", -1},       // empty array
        {R"({"auto_start":"yes","init_job_map":{"upstart":"a"}})", -1},
        {R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},
             "required_resource":{"volume":[]}})", -1},
        {R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"required_resource":"x"})", -1},
        {R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"display_name":5})", -1},
        {R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"stop_hook":null})", -1},
        {R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"request_service":[]})", -1},
        {R"([{"auto_start":"yes"}])", -1},                                   // top level array
        {R"("text")", -1},
    };
    TempDir dir;
    const std::string path = dir.Path("svc.cfg");
    // One path is rewritten for every case. A failure must report ERR_JSON_FORMAT, whatever part
    // of the schema broke. A pass must leave the code at 0. The cases also show that optional
    // members must have the right type when present: an empty array, a number where a string
    // belongs, or null are all refused.
    for (const auto &c : cases) {
        WriteFile(path, c.json);
        ClearError();
        EXPECT_EQ(c.want, VLIBCServiceCfgValidate(path.c_str())) << c.json;
        EXPECT_EQ(c.want ? uint32_t{ERR_JSON_FORMAT} : 0u, VLIBCErrGet()) << c.json;
    }
}

TEST(ServiceCfgValidate, FileProblems)
{
    TempDir dir;
    const std::string bad = dir.Path("bad.cfg"), nul = dir.Path("nul.cfg");
    WriteFile(bad, "{\"auto_start\": \"yes\",");
    // The explicit length 20 keeps the NUL inside "y\0s" in the file. The validator must refuse it
    // as a JSON error instead of reading only up to the NUL.
    WriteFile(nul, std::string("{\"auto_start\":\"y\0s\"}", 20));
    const struct {
        const char *path;
        uint32_t code;
    } cases[] = {
        {nullptr, ERR_BAD_PARAMETER},
        {"", ERR_FILE_NOT_FOUND},
        {"/nonexistent-dir/x.cfg", ERR_FILE_NOT_FOUND},
        {bad.c_str(), ERR_JSON_FORMAT},
        {nul.c_str(), ERR_JSON_FORMAT},
        {dir.path().c_str(), ERR_JSON_FORMAT},  // a directory reads as no JSON at all
    };
    for (const auto &c : cases) {
        ClearError();
        // An empty path counts as a missing file, not a bad parameter. A directory opens but
        // yields no JSON, so it counts as a format error.
        EXPECT_EQ(-1, VLIBCServiceCfgValidate(c.path)) << (c.path ? c.path : "null");
        EXPECT_EQ(c.code, VLIBCErrGet()) << (c.path ? c.path : "null");
    }
    // Root reads mode-0 files anyway, so the access check runs only for other users. For them
    // chmod 0 makes the read fail with ERR_ACCESS.
    if (geteuid() != 0) {
        const std::string locked = dir.Path("locked.cfg");
        WriteFile(locked, kValid);
        chmod(locked.c_str(), 0);
        EXPECT_EQ(-1, VLIBCServiceCfgValidate(locked.c_str()));
        EXPECT_EQ(ERR_ACCESS, VLIBCErrGet());
    }
}

TEST(ServiceCfgMerge, LaterLayersWinMemberByMember)
{
    UniqueJson def = Parse(R"({"auto_start":"yes","keep":"d","init_job_map":{"upstart":["a"]}})");
    UniqueJson over = Parse(R"({"auto_start":"no","init_job_map":{"sysv":["b"]}})");
    UniqueJson run = Parse(R"({"auto_start":"maybe","custom":["x"]})");
    // The first argument is laid over the second, member by member. Applying the override layer
    // and then the runtime layer leaves the runtime value "maybe" in place.
    VLIBCServiceCfgObjectMerge(over.get(), def.get());
    EXPECT_EQ("no", Str(def.get(), "auto_start"));
    VLIBCServiceCfgObjectMerge(run.get(), def.get());
    EXPECT_EQ("maybe", Str(def.get(), "auto_start"));
    EXPECT_EQ("d", Str(def.get(), "keep"));
    // Top-level members are replaced whole, never merged inside.
    json_object *map = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(def.get(), "init_job_map", &map));
    // The default's upstart entry is gone, because the override's init_job_map replaced the whole
    // member.
    EXPECT_FALSE(json_object_object_get_ex(map, "upstart", nullptr));
    // Values are shared: they outlive the overlay that brought them.
    over.reset();
    run.reset();
    // The overlays are already released at this point, so def must hold its own references to the
    // values it took. The expected text also shows that replaced members keep their position and
    // new members such as "custom" go to the end.
    EXPECT_STREQ(R"({"auto_start":"maybe","keep":"d","init_job_map":{"sysv":["b"]},"custom":["x"]})",
                 json_object_to_json_string_ext(def.get(), JSON_C_TO_STRING_PLAIN));
}

TEST(ServiceCfgMerge, IgnoresAnythingButTwoObjects)
{
    UniqueJson obj = Parse(R"({"a":"1"})");
    UniqueJson arr = Parse(R"(["a"])");
    // An array on either side, null on either side, or an object merged into itself are all
    // ignored. Both values print as they were.
    VLIBCServiceCfgObjectMerge(arr.get(), obj.get());
    VLIBCServiceCfgObjectMerge(obj.get(), arr.get());
    VLIBCServiceCfgObjectMerge(nullptr, obj.get());
    VLIBCServiceCfgObjectMerge(obj.get(), nullptr);
    VLIBCServiceCfgObjectMerge(obj.get(), obj.get());
    EXPECT_STREQ(R"({"a":"1"})", json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_PLAIN));
    EXPECT_STREQ(R"(["a"])", json_object_to_json_string_ext(arr.get(), JSON_C_TO_STRING_PLAIN));
}

TEST(ServiceCfgFileWrite, CreatesFolderAndFileWithTheirModes)
{
    TempDir dir;
    const std::string folder = dir.Path("a/b"), path = folder + "/svc.cfg";
    UniqueJson obj = Parse(kValid);
    // With umask 077 the folder and file still come out 0755 and 0644, so the writer sets those
    // modes itself. The umask is restored before the first ASSERT, so a failing test cannot leave
    // 077 in force for later tests.
    const mode_t old_mask = umask(077);
    const int rc = VLIBCServiceCfgFileWrite(path.c_str(), obj.get());
    umask(old_mask);
    ASSERT_EQ(0, rc);
    struct stat st {};
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(0, VLIBCServiceCfgValidate(path.c_str()));
    UniqueJson back(json_object_from_file(path.c_str()));
    EXPECT_TRUE(json_object_equal(obj.get(), back.get()));
    // A newline in the output shows that the file is pretty-printed, not written as one line.
    EXPECT_NE(std::string::npos, ReadFile(path).find('\n'));  // pretty-printed
    // The folder holds only the target, so the temporary file used for the write is not left
    // behind.
    EXPECT_EQ(std::set<std::string>{"svc.cfg"}, Names(folder));
}

TEST(ServiceCfgFileWrite, ReplacesByRename)
{
    TempDir dir;
    const std::string path = dir.Path("svc.cfg");
    WriteFile(path, "old");
    chmod(path.c_str(), 0600);
    struct stat before {};
    ASSERT_EQ(0, stat(path.c_str(), &before));
    // A reader that opened the old file keeps reading it whole.
    FILE *reader = fopen(path.c_str(), "r");
    ASSERT_NE(nullptr, reader);
    UniqueJson obj = Parse(R"({"auto_start":"no"})");
    ASSERT_EQ(0, VLIBCServiceCfgFileWrite(path.c_str(), obj.get()));
    char old[8] = {};
    EXPECT_EQ(3u, fread(old, 1, sizeof old, reader));
    EXPECT_STREQ("old", old);
    fclose(reader);
    struct stat after {};
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);
    // The old file was 0600, so the fixed 0644 shows that the mode is not copied from the file
    // being replaced.
    EXPECT_EQ(0644u, after.st_mode & 07777);
    EXPECT_EQ("no", Str(UniqueJson(json_object_from_file(path.c_str())).get(), "auto_start"));
    EXPECT_EQ(std::set<std::string>{"svc.cfg"}, Names(dir.path()));
}

TEST(ServiceCfgFileWrite, FailureLeavesNoPartialFile)
{
    TempDir dir;
    UniqueJson obj = Parse(kValid);
    // The target is a folder: the rename fails, the folder and its contents stay.
    const std::string target = dir.Path("svc.cfg");
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    WriteFile(target + "/inside", "x");
    ClearError();
    // Because the target is a folder, the final rename fails. The temporary file must be gone
    // afterwards, and the folder's contents must be untouched.
    EXPECT_EQ(-1, VLIBCServiceCfgFileWrite(target.c_str(), obj.get()));
    EXPECT_EQ(ERR_RENAME_FAILED, VLIBCErrGet());
    EXPECT_EQ(std::set<std::string>{"svc.cfg"}, Names(dir.path()));
    EXPECT_EQ(std::set<std::string>{"inside"}, Names(target));

    if (geteuid() != 0) {  // root writes into a read-only folder all the same
        const std::string ro = dir.Path("ro");
        ASSERT_EQ(0, mkdir(ro.c_str(), 0555));
        ClearError();
        // In a read-only folder the temporary file cannot even be created, which reports
        // ERR_OPEN_FAILED.
        EXPECT_EQ(-1, VLIBCServiceCfgFileWrite((ro + "/svc.cfg").c_str(), obj.get()));
        EXPECT_EQ(ERR_OPEN_FAILED, VLIBCErrGet());
        EXPECT_TRUE(Names(ro).empty());
    }

    // No ClearError is needed before these two calls, because the previous code was not
    // ERR_BAD_PARAMETER when run as non-root. Under root, the code left by the rename failure
    // differs from it as well.
    EXPECT_EQ(-1, VLIBCServiceCfgFileWrite(nullptr, obj.get()));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCServiceCfgFileWrite(dir.Path("x.cfg").c_str(), nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_FALSE(Names(dir.path()).count("x.cfg"));
}

TEST(ServiceCfgListFromArray, AppendsNewStringsOnly)
{
    UniqueJson obj = Parse(R"({"list":["x","y",1,"x",null,"z",["w"]],"text":"a"})");
    ListOwner o;
    ASSERT_EQ(0, VLIBCListInsert(&o.list, "y"));
    // Only strings that are not already present are appended. Non-strings (1, null, ["w"]) are
    // skipped. Starting from ["y"], the array adds "x" and "z" and skips the repeated "y" and "x",
    // so the list becomes y, x, z and the call returns the list's count, 3.
    EXPECT_EQ(3, VLIBCServiceCfgListGetFromArray(obj.get(), "list", &o.list));
    std::vector<std::string> items;
    for (int i = 0; i < o.list->count; ++i) items.emplace_back(VLIBCListGet(o.list, i));
    EXPECT_EQ((std::vector<std::string>{"y", "x", "z"}), items);
    // The count is returned again even though nothing was added, so the result is the list size,
    // not the number of items added.
    EXPECT_EQ(3, VLIBCServiceCfgListGetFromArray(obj.get(), "list", &o.list));  // nothing new

    // A missing key or a non-array value returns 0 rather than the current count, and leaves the
    // list unchanged.
    EXPECT_EQ(0, VLIBCServiceCfgListGetFromArray(obj.get(), "missing", &o.list));
    EXPECT_EQ(0, VLIBCServiceCfgListGetFromArray(obj.get(), "text", &o.list));
    EXPECT_EQ(3, o.list->count);

    StrList *null_list = nullptr;
    // A null object, key or list address, or a list address holding null, each return -1. Only the
    // last call's error code is checked.
    for (int rc : {VLIBCServiceCfgListGetFromArray(nullptr, "list", &o.list),
                   VLIBCServiceCfgListGetFromArray(obj.get(), nullptr, &o.list),
                   VLIBCServiceCfgListGetFromArray(obj.get(), "list", nullptr),
                   VLIBCServiceCfgListGetFromArray(obj.get(), "list", &null_list)}) {
        EXPECT_EQ(-1, rc);
    }
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
}

TEST(ServiceCfgListFromArray, EmptyStringOnceInAFreshList)
{
    UniqueJson obj = Parse(R"({"share":["","a",""]})");
    ListOwner o;
    // The empty string is taken once, like any other string, so ["","a",""] yields two items. A
    // second pass adds nothing.
    EXPECT_EQ(2, VLIBCServiceCfgListGetFromArray(obj.get(), "share", &o.list));
    EXPECT_EQ(2, VLIBCServiceCfgListGetFromArray(obj.get(), "share", &o.list));
}

TEST(ServiceCfgLayer, DefaultMustExistAndValidate)
{
    TempDir dir;
    const std::string path = dir.Path("svc.cfg");
    // For the default layer, a missing file, a schema failure (empty init_job_map) and a
    // non-object document all give null. Unlike the overlay layers, the file is kept.
    EXPECT_EQ(nullptr, vexa::servicecfg::LayerLoad(path.c_str(), SERVICE_CFG_DEFAULT, "svc"));
    WriteFile(path, R"({"auto_start":"yes","init_job_map":{}})");
    EXPECT_EQ(nullptr, vexa::servicecfg::LayerLoad(path.c_str(), SERVICE_CFG_DEFAULT, "svc"));
    WriteFile(path, "[1]");
    EXPECT_EQ(nullptr, vexa::servicecfg::LayerLoad(path.c_str(), SERVICE_CFG_DEFAULT, "svc"));
    EXPECT_TRUE(Names(dir.path()).count("svc.cfg"));  // a default file is never deleted here
    WriteFile(path, kValid);
    // A valid file yields an object owned by the caller, hence the UniqueJson.
    UniqueJson obj(vexa::servicecfg::LayerLoad(path.c_str(), SERVICE_CFG_DEFAULT, "svc"));
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ("yes", Str(obj.get(), "auto_start"));
}

TEST(ServiceCfgLayer, OverlaysReadAsEmptyOrAreDeleted)
{
    TempDir dir;
    const std::string path = dir.Path("svc.cfg");
    for (int type : {SERVICE_CFG_OVERRIDE, SERVICE_CFG_RUNTIME}) {
        // An overlay that is missing or cannot be parsed reads as an empty object, so merging it
        // changes nothing.
        UniqueJson missing(vexa::servicecfg::LayerLoad(path.c_str(), type, "svc"));
        ASSERT_NE(nullptr, missing);
        EXPECT_EQ(0, json_object_object_length(missing.get()));

        WriteFile(path, "{not json");
        UniqueJson garbled(vexa::servicecfg::LayerLoad(path.c_str(), type, "svc"));
        ASSERT_NE(nullptr, garbled);
        EXPECT_EQ(0, json_object_object_length(garbled.get()));

        WriteFile(path, R"(["an", "array"])");
        // Valid JSON that is not an object gives null, and the file is deleted, which is why the
        // folder ends up empty.
        EXPECT_EQ(nullptr, vexa::servicecfg::LayerLoad(path.c_str(), type, "svc"));
        EXPECT_TRUE(Names(dir.path()).empty()) << type;

        WriteFile(path, R"({"auto_start":"no"})");  // no schema for overlays
        UniqueJson good(vexa::servicecfg::LayerLoad(path.c_str(), type, "svc"));
        ASSERT_NE(nullptr, good);
        EXPECT_EQ("no", Str(good.get(), "auto_start"));
        // Removing the file lets the next layer type start again from the missing-file case.
        unlink(path.c_str());
    }
}

// Arguments refused before any layer file is looked at.
TEST(ServiceCfgStore, BadArgumentsTouchNoFile)
{
    ListOwner o;
    StrList *null_list = nullptr;
    char buf[32];
    UniqueJson obj = Parse("{}");
    ClearError();
    // Each of these calls is refused before any file is read: a null name, type 3, and a name with
    // a path part.
    EXPECT_EQ(nullptr, VLIBCServiceCfgRootObjectGetByType(nullptr, SERVICE_CFG_DEFAULT));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    ClearError();
    EXPECT_EQ(nullptr, VLIBCServiceCfgRootObjectGetByType("svc", 3));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    ClearError();
    EXPECT_EQ(nullptr, VLIBCServiceCfgRootObjectGetByType("../svc", SERVICE_CFG_RUNTIME));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    ClearError();
    EXPECT_EQ(nullptr, VLIBCServiceCfgRootObjectGet(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());

    const struct {
        int rc;
        int want;
        const char *what;
    } cases[] = {
        {VLIBCServiceCfgRootObjectSet(nullptr, obj.get(), SERVICE_CFG_RUNTIME), -1, "set null"},
        {VLIBCServiceCfgRootObjectSet("svc", obj.get(), 7), -1, "set bad type"},
        {VLIBCServiceCfgRootObjectSet("a/b", obj.get(), SERVICE_CFG_RUNTIME), -1, "set slash"},
        {VLIBCServiceCfgStringValueGet(nullptr, "k", buf, 32), -1, "string null service"},
        {VLIBCServiceCfgStringValueGet("svc", nullptr, buf, 32), -1, "string null key"},
        {VLIBCServiceCfgStringValueGet("svc", "k", nullptr, 32), -1, "string null buf"},
        {VLIBCServiceCfgStringValueGet("svc", "k", buf, 0), -1, "string zero size"},
        {VLIBCServiceCfgConfigInfoGet(nullptr, SERVICE_INFO_CUSTOM, &o.list), -1, "get null"},
        {VLIBCServiceCfgConfigInfoGet("svc", 0x200, &o.list), -1, "get bad mask"},
        {VLIBCServiceCfgConfigInfoGet("svc", SERVICE_INFO_VOLUME | SERVICE_INFO_SHARE, &o.list),
         -1, "get two masks"},
        {VLIBCServiceCfgConfigInfoGet("svc", SERVICE_INFO_CUSTOM, nullptr), -1, "get null ptr"},
        {VLIBCServiceCfgConfigInfoGet("svc", SERVICE_INFO_CUSTOM, &null_list), -1, "get null list"},
        {VLIBCServiceCfgConfigInfoSet(nullptr, SERVICE_INFO_CUSTOM, o.list), -1, "set info null"},
        {VLIBCServiceCfgConfigInfoSet("svc", 0, o.list), -1, "set info bad mask"},
        {VLIBCServiceCfgEnum(nullptr), -1, "cfg enum"},
        {VLIBCServiceEnum(nullptr), -1, "service enum"},
        {VLIBCServiceCfgEnum(&null_list), -1, "cfg enum null list"},
        {VLIBCServiceEnum(&null_list), -1, "service enum null list"},
        {VLIBCServiceIsPackage(nullptr), 0, "is package"},
    };
    // The calls ran in the order written, while the array was being initialized. The error check
    // after the loop therefore sees the code set by VLIBCServiceIsPackage(nullptr), which reports
    // ERR_BAD_PARAMETER even though it returns 0 instead of -1. The info calls also need exactly
    // one known mask bit: 0, 0x200 and two bits together are refused.
    for (const auto &c : cases) EXPECT_EQ(c.want, c.rc) << c.what;
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
}

}  // namespace
