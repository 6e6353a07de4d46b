/* String lists built by fuzzed operations, then dumped. Input: a mode byte (unsorted or
 * sorted, initial block size), then records of an operation byte, a length byte and that many
 * bytes of text; the last record's remainder is the separator. The unsorted list holds what a
 * plain vector holds after the same operations; the sorted one stays sorted. The dump is the
 * items joined when the text and its terminator fit the buffer, and fails otherwise, leaving
 * the items that fitted. */
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "vlibc_list.h"

namespace {

struct ListPtr {
    StrList *list;
    ~ListPtr() { VLIBCListFree(list); }
};

std::string Join(const std::vector<std::string> &items, const std::string &sep, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

void CheckDump(const StrList *list, const std::vector<std::string> &items, const std::string &sep)
{
    const std::string whole = Join(items, sep, items.size());
    for (size_t buf_size : {whole.size() + 1, whole.size(), whole.size() / 2 + 1, size_t(1)}) {
        if (buf_size == 0 || buf_size > whole.size() + 1) continue;
        std::string buf(buf_size, '\x7f');
        const int rc = VLIBCListDumpToStr(list, sep.c_str(), buf.data(), static_cast<int>(buf_size));
        if (buf_size > whole.size()) {
            FUZZ_CHECK(rc == static_cast<int>(whole.size()));
            FUZZ_CHECK(memcmp(buf.data(), whole.c_str(), whole.size() + 1) == 0);
            continue;
        }
        FUZZ_CHECK(rc == -1);
        // What is left: the longest run of leading items that fitted with its terminator.
        size_t fitted = 0, length = 0;
        while (fitted < items.size()) {
            const size_t next = length + (fitted ? sep.size() : 0) + items[fitted].size();
            if (next >= buf_size) break;
            length = next;
            ++fitted;
        }
        const std::string left = Join(items, sep, fitted);
        FUZZ_CHECK(strnlen(buf.data(), buf_size) < buf_size);
        FUZZ_CHECK(buf.c_str() == left);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vexa::fuzz;
    QuietLog();
    if (size == 0) return 0;
    const bool sorted = data[0] & 1;
    ListPtr owner{VLIBCListAlloc((data[0] >> 1) * 8)};
    FUZZ_CHECK(owner.list);
    if (sorted) owner.list->mode = LIST_SORTED;
    std::vector<std::string> model;
    std::vector<bool> gaps;  // items made by an insert beyond the end, not by a string

    size_t pos = 1;
    std::string sep;
    while (pos < size) {
        const uint8_t op = data[pos++];
        const size_t len = pos < size ? data[pos++] : 0;
        std::string text(reinterpret_cast<const char *>(data) + pos, std::min(len, size - pos));
        pos += text.size();
        text.resize(strlen(text.c_str()));
        if (pos >= size) {
            sep = text;
            break;
        }
        const int index = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 40;
        switch (op % 8) {
        case 0:
        case 1: {
            const int at = VLIBCListInsert(&owner.list, text.c_str());
            FUZZ_CHECK(at >= 0);
            if (!sorted) model.push_back(text);
            else model.insert(model.begin() + at, text);
            gaps.insert(gaps.begin() + at, false);
            break;
        }
        case 2: {
            FUZZ_CHECK(VLIBCListPrepend(&owner.list, text.c_str()) >= 0);
            if (!sorted) model.insert(model.begin(), text);
            else model.push_back(text);  // order checked below
            gaps.insert(gaps.begin(), false);
            break;
        }
        case 3: {
            if (sorted) break;
            FUZZ_CHECK(VLIBCListInsertAt(&owner.list, index, text.c_str()) == index);
            if (static_cast<size_t>(index) < model.size()) {
                model.insert(model.begin() + index, text);
                gaps.insert(gaps.begin() + index, false);
            } else {
                gaps.resize(static_cast<size_t>(index), true);
                gaps.push_back(false);
                model.resize(static_cast<size_t>(index));
                model.push_back(text);
            }
            break;
        }
        case 4: {
            const char *gone = VLIBCListRemove(owner.list, index);
            if (static_cast<size_t>(index) >= model.size()) {
                FUZZ_CHECK(!gone);
            } else {
                FUZZ_CHECK(gone);
                if (!sorted) FUZZ_CHECK(model[index] == gone);
                model.erase(model.begin() + index);
                gaps.erase(gaps.begin() + index);
            }
            break;
        }
        case 5: {
            // An item of the list itself, inserted again: the block may move under it.
            if (model.empty()) break;
            const char *self = VLIBCListGet(owner.list, index % static_cast<int>(model.size()));
            FUZZ_CHECK(self);
            std::string copy = self;
            FUZZ_CHECK(VLIBCListInsert(&owner.list, self) >= 0);
            model.push_back(copy);
            gaps.push_back(false);
            break;
        }
        case 6:
            if (model.empty()) break;
            FUZZ_CHECK(VLIBCListRemoveLast(owner.list));
            model.pop_back();
            gaps.pop_back();
            break;
        default: {
            // Each growth doubles the block: a few are enough to move it.
            if (owner.list->size > 65536) break;
            StrList *grown = VLIBCListExpand(owner.list);
            FUZZ_CHECK(grown);
            owner.list = grown;
            break;
        }
        }
        FUZZ_CHECK(owner.list->count == static_cast<int>(model.size()));
        if (model.size() > 1000) break;
    }

    std::vector<std::string> items;
    for (int i = 0; i < owner.list->count; ++i) items.emplace_back(VLIBCListGet(owner.list, i));
    if (sorted) {
        FUZZ_CHECK(std::is_sorted(items.begin(), items.end(), [](const std::string &a, const std::string &b) {
            return strcmp(a.c_str(), b.c_str()) < 0;
        }));
    } else {
        FUZZ_CHECK(items == model);
        // Find skips gaps and nothing else: an empty string stored is found like any other.
        for (const std::string &item : items) {
            int first = -1;
            for (size_t j = 0; j < model.size() && first < 0; ++j)
                if (!gaps[j] && model[j] == item) first = static_cast<int>(j);
            FUZZ_CHECK(VLIBCListFind(owner.list, item.c_str()) == first);
        }
    }
    CheckDump(owner.list, items, sep);
    return 0;
}
