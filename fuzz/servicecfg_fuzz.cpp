/* Service configuration: three fuzzed JSON layers (default, override, runtime) loaded as the
 * store loads them, the default one validated, the three merged, the information lists read
 * from the result and the result written and read again. Input: the three files separated by
 * "--8<--" lines. A loaded default layer is one that validates; every merged member comes
 * from the last layer that has it. */
#include <json-c/json.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "servicecfg_internal.h"
#include "vlibc_list.h"
#include "vlibc_servicecfg.h"

namespace {

using vexa::servicecfg::UniqueJson;

constexpr int kInfoMasks[] = {SERVICE_INFO_VOLUME, SERVICE_INFO_SHARE,    SERVICE_INFO_UPSTART,
                              SERVICE_INFO_SYSV,   SERVICE_INFO_REQUIRED, SERVICE_INFO_CONFLICT,
                              SERVICE_INFO_FIREWALL, SERVICE_INFO_CUSTOM, SERVICE_INFO_REQUEST};

struct ListPtr {
    StrList *list;
    ~ListPtr() { VLIBCListFree(list); }
};

void ReadInfoLists(json_object *merged)
{
    for (int mask : kInfoMasks) {
        const vexa::servicecfg::InfoRow *row = vexa::servicecfg::InfoRowFind(mask);
        FUZZ_CHECK(row);
        json_object *container = merged;
        if (row->container && !json_object_object_get_ex(merged, row->container, &container)) continue;
        if (!json_object_is_type(container, json_type_object)) continue;
        ListPtr items{VLIBCListAlloc(512)};
        FUZZ_CHECK(items.list);
        const int n = VLIBCServiceCfgListGetFromArray(container, row->member, &items.list);
        FUZZ_CHECK(n == items.list->count);
        // The list holds each string once.
        for (int i = 0; i < items.list->count; ++i)
            FUZZ_CHECK(VLIBCListFind(items.list, VLIBCListGet(items.list, i)) == i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vexa::fuzz;
    QuietLog();
    std::vector<std::string> parts = SplitParts(data, size, 3);
    const std::string paths[3] = {Scratch() / "default.cfg", Scratch() / "override.cfg",
                                  Scratch() / "runtime.cfg"};
    const int types[3] = {SERVICE_CFG_DEFAULT, SERVICE_CFG_OVERRIDE, SERVICE_CFG_RUNTIME};
    for (int i = 0; i < 3; ++i) WriteFile(paths[i], parts[i]);

    const bool valid = VLIBCServiceCfgValidate(paths[0].c_str()) == 0;
    UniqueJson layers[3];
    for (int i = 0; i < 3; ++i) layers[i].reset(vexa::servicecfg::LayerLoad(paths[i].c_str(), types[i], "svc"));
    FUZZ_CHECK(static_cast<bool>(layers[0]) == valid);
    if (!layers[0]) return 0;

    UniqueJson merged(json_object_new_object());
    FUZZ_CHECK(merged);
    for (auto &layer : layers) VLIBCServiceCfgObjectMerge(layer.get(), merged.get());
    // Merging into itself changes nothing and breaks nothing.
    VLIBCServiceCfgObjectMerge(merged.get(), merged.get());

    json_object_object_foreach(merged.get(), key, value)
    {
        // A JSON null is a member too: its value is a null pointer.
        json_object *from = nullptr;
        bool found = false;
        for (int i = 2; i >= 0 && !found; --i)
            if (layers[i]) found = json_object_object_get_ex(layers[i].get(), key, &from);
        FUZZ_CHECK(found && from == value);
    }
    ReadInfoLists(merged.get());

    const std::string written = Scratch() / "out/merged.cfg";
    FUZZ_CHECK(VLIBCServiceCfgFileWrite(written.c_str(), merged.get()) == 0);
    UniqueJson again(json_object_from_file(written.c_str()));
    FUZZ_CHECK(again && json_object_is_type(again.get(), json_type_object));
    FUZZ_CHECK(json_object_object_length(again.get()) == json_object_object_length(merged.get()));
    return 0;
}
