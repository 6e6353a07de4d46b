/*
 * Tests StrList, a string list kept in one heap block. The block holds a header, then the item
 * pointer array growing upward, then free space, then the strings packed downward from the block's
 * end. The block's last byte is one shared empty string used for gaps. free counts the bytes
 * between the array and top. When an insert does not fit, the block is replaced by one of double
 * size, which is why inserts take the list by address. The tests check these invariants, growth,
 * the sorted modes, removal, joining into a buffer, bad arguments and the Unicode upper-case
 * helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vlibc_error.h"
#include "vlibc_list.h"
#include "vlibc_unicode.h"

namespace {

// Counts the bytes in front of the item array; a new block has its size minus this as free space.
constexpr int kHeader = static_cast<int>(offsetof(StrList, items));

struct ListOwner {
    StrList *list;
    // The default of 512 is the smallest block the allocator hands out.
    explicit ListOwner(int size = 512) : list(VLIBCListAlloc(size)) {}
    // Frees whichever block list names at the end, so tests that let a call grow the list pass
    // &o.list to have the new pointer stored.
    ~ListOwner() { VLIBCListFree(list); }
};

std::vector<std::string> Items(const StrList *list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i) out.emplace_back(VLIBCListGet(list, i));
    return out;
}

// The block's invariants: items and strings never overlap, every item lies in the block and
// is terminated, the shared empty string is the block's last byte and stays zero.
void ExpectSound(const StrList *list)
{
    const char *base = reinterpret_cast<const char *>(list);
    const char *end = base + list->size;
    ASSERT_GE(list->free, 0);
    EXPECT_EQ(list->empty, end - 1);
    EXPECT_EQ('\0', *list->empty);
    // The pointer array, up to one slot past the last item, must not reach into the strings.
    EXPECT_LE(reinterpret_cast<const char *>(&list->items[list->count]), list->top);
    EXPECT_LE(list->top, end);
    for (int i = 0; i < list->count; ++i) {
        const char *s = list->items[i];
        ASSERT_GE(s, list->top) << i;
        ASSERT_LT(s, end) << i;
        // memchr is bounded by the block's end, so an unterminated string fails here instead of
        // being read beyond the block.
        EXPECT_NE(nullptr, memchr(s, '\0', static_cast<size_t>(end - s))) << i;
    }
}

// Free space of a block that holds no bytes of removed strings.
int PackedFree(const StrList *list)
{
    // Each item costs its pointer, and each stored string costs its bytes plus a NUL. Gaps point
    // at the shared empty byte and cost only the pointer.
    int used = kHeader + list->count * static_cast<int>(sizeof(char *));
    for (int i = 0; i < list->count; ++i)
        if (list->items[i] != list->empty) used += static_cast<int>(strlen(list->items[i])) + 1;
    return list->size - used;
}

TEST(ListAlloc, SmallRequestsGetTheMinimum)
{
    for (int req : {0, -7, 1, 511, 512, 1024}) {
        ListOwner o(req);
        ASSERT_NE(nullptr, o.list);
        // Requests below 512, including 0 and negative sizes, are rounded up to 512.
        const int want = req < 512 ? 512 : req;
        EXPECT_EQ(want, o.list->size) << req;
        EXPECT_EQ(0, o.list->count);
        EXPECT_EQ(LIST_UNSORTED, o.list->mode);
        EXPECT_EQ(want - kHeader, o.list->free);
        EXPECT_EQ(reinterpret_cast<char *>(o.list) + want, o.list->top);
        ExpectSound(o.list);
    }
    // Freeing null is accepted.
    VLIBCListFree(nullptr);
}

TEST(ListInsert, GrowthDoublesAndKeepsOrder)
{
    ListOwner o;
    std::vector<std::string> want;
    std::vector<int> sizes{o.list->size};
    // The 200 items take 7 to 9 bytes each plus an 8-byte pointer, some 3300 bytes in all, so the
    // block doubles three times, from 512 to 4096.
    for (int i = 0; i < 200; ++i) {
        want.push_back("item-" + std::to_string(i));
        ASSERT_EQ(i, VLIBCListInsert(&o.list, want.back().c_str()));
        if (o.list->size != sizes.back()) {
            sizes.push_back(o.list->size);
            ExpectSound(o.list);
        }
    }
    EXPECT_EQ((std::vector<int>{512, 1024, 2048, 4096}), sizes);
    EXPECT_EQ(want, Items(o.list));
    EXPECT_EQ(PackedFree(o.list), o.list->free);
    EXPECT_EQ(LIST_UNSORTED, o.list->mode);
}

TEST(ListInsert, PrependAndInsertInside)
{
    ListOwner o;
    // Insert appends and returns the new index, Prepend returns 0, and InsertAt shifts the later
    // items up.
    EXPECT_EQ(0, VLIBCListInsert(&o.list, "b"));
    EXPECT_EQ(0, VLIBCListPrepend(&o.list, "a"));
    EXPECT_EQ(2, VLIBCListInsert(&o.list, "d"));
    EXPECT_EQ(2, VLIBCListInsertAt(&o.list, 2, "c"));
    EXPECT_EQ(4, VLIBCListInsertAt(&o.list, 4, "e"));  // at the end: no gap
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "e"}), Items(o.list));
    EXPECT_EQ(PackedFree(o.list), o.list->free);
    ExpectSound(o.list);
}

TEST(ListInsert, BeyondTheEndLeavesGapsThatSurviveGrowth)
{
    ListOwner o;
    ASSERT_EQ(5, VLIBCListInsertAt(&o.list, 5, "x"));
    EXPECT_EQ(6, o.list->count);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ("", VLIBCListGet(o.list, i));
        EXPECT_EQ(o.list->empty, o.list->items[i]);
    }
    // Worked out: 6 pointer slots of 8 bytes each, plus 2 bytes for "x" and its NUL; the five gaps
    // cost no string bytes.
    EXPECT_EQ(512 - kHeader - 6 * 8 - 2, o.list->free);
    // Find skips gaps, so an empty pattern misses until an empty string is stored.
    EXPECT_EQ(-1, VLIBCListFind(o.list, ""));
    EXPECT_EQ(5, VLIBCListFind(o.list, "x"));

    // A stored empty string is an item of its own, unlike a gap.
    ASSERT_EQ(6, VLIBCListInsert(&o.list, ""));
    EXPECT_EQ(6, VLIBCListFind(o.list, ""));

    std::string big(600, 'y');
    // 600 bytes cannot fit in 512, so the block grows to 1024, and the gaps then point at the new
    // block's shared byte.
    ASSERT_EQ(7, VLIBCListInsert(&o.list, big.c_str()));
    EXPECT_EQ(1024, o.list->size);
    ExpectSound(o.list);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(o.list->empty, o.list->items[i]) << i;
    EXPECT_STREQ("x", VLIBCListGet(o.list, 5));
    EXPECT_EQ(6, VLIBCListFind(o.list, ""));
    EXPECT_EQ(big, VLIBCListGet(o.list, 7));
    EXPECT_EQ(PackedFree(o.list), o.list->free);
}

// The first string stored sits at the block's end, where the shared empty byte is: an empty
// one there must still be an item of its own, found, and kept through growth and clearing.
TEST(ListInsert, EmptyStringStoredFirstIsNoGap)
{
    for (int start : {0, 1}) {
        ListOwner o;
        SCOPED_TRACE(start);
        if (start) VLIBCListClear(o.list);  // a cleared block starts over at its end too
        ASSERT_EQ(0, VLIBCListInsert(&o.list, ""));
        EXPECT_NE(o.list->empty, o.list->items[0]);
        EXPECT_EQ(0, VLIBCListFind(o.list, ""));
        ASSERT_EQ(1, VLIBCListInsert(&o.list, "a"));
        ExpectSound(o.list);
        // Two pointer slots plus four string bytes: two for "a" and two for the stored empty item,
        // which is kept apart from the block's last byte.
        EXPECT_EQ(o.list->size - kHeader - 2 * 8 - 2 - 2, o.list->free);

        // Growth copies the items into a larger block and must keep the stored empty item distinct
        // from gaps.
        StrList *grown = VLIBCListExpand(o.list);
        ASSERT_NE(nullptr, grown);
        o.list = grown;
        ExpectSound(o.list);
        EXPECT_EQ(0, VLIBCListFind(o.list, ""));
        EXPECT_EQ((std::vector<std::string>{"", "a"}), Items(o.list));
        EXPECT_EQ(o.list->size - kHeader - 2 * 8 - 2 - 2, o.list->free);
    }
}

TEST(ListInsert, StringFromTheSameListSurvivesGrowth)
{
    ListOwner o;
    std::string first(100, 'f');
    ASSERT_EQ(0, VLIBCListInsert(&o.list, first.c_str()));
    // Each new item is copied from item 0 of the same block, so that source must stay readable
    // while growth replaces the block; 20 copies of 101 bytes exceed 512.
    for (int i = 1; i < 20; ++i) ASSERT_EQ(i, VLIBCListInsert(&o.list, VLIBCListGet(o.list, 0)));
    EXPECT_GT(o.list->size, 512);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(first, VLIBCListGet(o.list, i)) << i;
}

TEST(ListInsert, UnreachableSizeFailsAndKeepsTheList)
{
    ListOwner o;
    ASSERT_EQ(0, VLIBCListInsert(&o.list, "keep"));
    StrList *before = o.list;
    // INT_MAX slots cannot be allocated, so the call fails with ERR_OUT_OF_MEMORY and leaves the
    // pointer and the items as they were.
    EXPECT_EQ(-1, VLIBCListInsertAt(&o.list, INT_MAX, "x"));
    EXPECT_EQ(ERR_OUT_OF_MEMORY, VLIBCErrGet());
    EXPECT_EQ(before, o.list);
    EXPECT_EQ((std::vector<std::string>{"keep"}), Items(o.list));
}

TEST(ListSorted, ByteOrderWithDuplicatesBeforeTheFirst)
{
    ListOwner o;
    // Sorted mode is chosen by writing the field directly on the empty list.
    o.list->mode = LIST_SORTED;
    // In sorted mode each insert is placed by byte order and returns the position used, so Prepend
    // of "c" answers 2.
    EXPECT_EQ(0, VLIBCListInsert(&o.list, "b"));
    EXPECT_EQ(0, VLIBCListInsert(&o.list, "a"));
    EXPECT_EQ(2, VLIBCListPrepend(&o.list, "c"));
    EXPECT_EQ(0, VLIBCListInsertAt(&o.list, 99, "B"));  // index ignored; "B" < "a" bytewise
    EXPECT_EQ((std::vector<std::string>{"B", "a", "b", "c"}), Items(o.list));
    const char *old_b = VLIBCListGet(o.list, 2);
    EXPECT_EQ(2, VLIBCListInsert(&o.list, "b"));
    EXPECT_EQ(old_b, VLIBCListGet(o.list, 3));  // the new one went before the first b
    EXPECT_EQ((std::vector<std::string>{"B", "a", "b", "b", "c"}), Items(o.list));
    // Find returns the first of equal items.
    EXPECT_EQ(2, VLIBCListFind(o.list, "b"));
    EXPECT_EQ(4, VLIBCListFind(o.list, "c"));
    EXPECT_EQ(-1, VLIBCListFind(o.list, "bb"));
}

TEST(ListSorted, ManyInsertsStaySortedThroughGrowth)
{
    ListOwner o;
    o.list->mode = LIST_SORTED;
    std::vector<std::string> want;
    // Since 37 and 150 share no factor, (i * 37) % 150 visits each of 0 to 149 once, giving 150
    // distinct keys. Byte order puts k10 before k100 and k100 before k11, the same order std::sort
    // gives.
    for (int i = 0; i < 150; ++i) {
        std::string s = "k";
        s += std::to_string((i * 37) % 150);  // GCC 12 -O3: false -Wrestrict on "..." + temporary
        want.push_back(s);
        ASSERT_GE(VLIBCListInsert(&o.list, s.c_str()), 0);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, Items(o.list));
    EXPECT_EQ(LIST_SORTED, o.list->mode);
    // Find answers each key's own index, which also shows that no key is stored twice.
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(static_cast<int>(i), VLIBCListFind(o.list, want[i].c_str()));
}

TEST(ListSorted, NoCaseOrderAndFindRefused)
{
    ListOwner o;
    o.list->mode = LIST_SORTED_NOCASE;
    // "A" and "a" compare equal in no-case mode, and so do "SS" and the two-byte item, as
    // UnicodeCaseCmp below shows. Each later insert goes before its equal, giving a before A and
    // SS before the other.
    for (const char *s : {"b", "A", "c", "a", "\xC3\x9F", "SS"}) ASSERT_GE(VLIBCListInsert(&o.list, s), 0);
    auto items = Items(o.list);
    ASSERT_EQ(6u, items.size());
    EXPECT_EQ("a", items[0]);  // equal to "A": goes before it
    EXPECT_EQ("A", items[1]);
    EXPECT_EQ("b", items[2]);
    EXPECT_EQ("c", items[3]);
    EXPECT_EQ("SS", items[4]);
    EXPECT_EQ("\xC3\x9F", items[5]);
    VLIBCErrSet(0, nullptr, 0);
    // Find refuses a no-case list with ERR_BAD_PARAMETER.
    EXPECT_EQ(-1, VLIBCListFind(o.list, "a"));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
}

TEST(ListFind, MissSetsNoCode)
{
    ListOwner o;
    ASSERT_EQ(0, VLIBCListInsert(&o.list, "a"));
    ASSERT_EQ(1, VLIBCListInsert(&o.list, "a"));
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(0, VLIBCListFind(o.list, "a"));
    // In an unsorted list Find compares bytes exactly, and a miss returns -1 without touching the
    // error code.
    EXPECT_EQ(-1, VLIBCListFind(o.list, "A"));
    EXPECT_EQ(0u, VLIBCErrGet());
}

TEST(ListRemove, ReturnsReadableStringAndFreesOnlyThePointer)
{
    ListOwner o;
    for (const char *s : {"one", "two", "three", "four"}) ASSERT_GE(VLIBCListInsert(&o.list, s), 0);
    const int free_before = o.list->free;
    char *two = VLIBCListRemove(o.list, 1);
    ASSERT_NE(nullptr, two);
    // Only the 8-byte pointer slot is reclaimed. The string's bytes stay where they were, so the
    // returned pointer stays readable while the block is not grown.
    EXPECT_EQ(free_before + 8, o.list->free);
    EXPECT_EQ((std::vector<std::string>{"one", "three", "four"}), Items(o.list));
    ASSERT_EQ(3, VLIBCListInsert(&o.list, "five"));  // no growth: the bytes stay
    EXPECT_STREQ("two", two);
    EXPECT_STREQ("one", VLIBCListRemoveFirst(o.list));
    EXPECT_STREQ("five", VLIBCListRemoveLast(o.list));
    EXPECT_EQ((std::vector<std::string>{"three", "four"}), Items(o.list));
    ExpectSound(o.list);

    // Index 2 is past the end of the 2 remaining items.
    EXPECT_EQ(nullptr, VLIBCListRemove(o.list, 2));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    VLIBCListRemoveLast(o.list);
    VLIBCListRemoveLast(o.list);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(nullptr, VLIBCListRemoveFirst(o.list));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(nullptr, VLIBCListRemoveLast(o.list));
}

TEST(ListRemove, GrowthPacksRemovedBytes)
{
    ListOwner o;
    std::string big(200, 'z');
    ASSERT_EQ(0, VLIBCListInsert(&o.list, big.c_str()));
    ASSERT_EQ(1, VLIBCListInsert(&o.list, "small"));
    VLIBCListRemove(o.list, 0);
    // The second reinsert grows the block. free then equals PackedFree, which shows the copy left
    // out the 201 bytes of the removed string.
    ASSERT_EQ(1, VLIBCListInsert(&o.list, big.c_str()));
    ASSERT_EQ(2, VLIBCListInsert(&o.list, big.c_str()));  // grows
    EXPECT_EQ(1024, o.list->size);
    EXPECT_EQ(PackedFree(o.list), o.list->free);
    ExpectSound(o.list);
}

TEST(ListClear, EmptiesAndKeepsMode)
{
    ListOwner o;
    o.list->mode = LIST_SORTED;
    for (const char *s : {"x", "y"}) ASSERT_GE(VLIBCListInsert(&o.list, s), 0);
    // Clear drops all items and string bytes but keeps the sorted mode.
    VLIBCListClear(o.list);
    EXPECT_EQ(0, o.list->count);
    EXPECT_EQ(512 - kHeader, o.list->free);
    EXPECT_EQ(LIST_SORTED, o.list->mode);
    EXPECT_EQ(nullptr, VLIBCListGet(o.list, 0));
    ExpectSound(o.list);
    VLIBCListClear(nullptr);
}

TEST(ListDump, JoinsAndStopsAtTheBoundary)
{
    struct Case {
        std::vector<std::string> items;
        const char *sep;
        int buf_size;
        int result;
        const char *text;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, ", ", 8, 7, "a, b, c"},
        {{"a", "b", "c"}, ", ", 7, -1, "a, b"},
        {{"a", "b", "c"}, ", ", 2, -1, "a"},
        {{"a", "b", "c"}, ", ", 1, -1, ""},
        {{"a", "b", "c"}, "", 4, 3, "abc"},
        {{}, ",", 1, 0, ""},
        {{"only"}, ",", 5, 4, "only"},
    };
    // The result is the joined length. When the text and its NUL do not fit, the call returns -1
    // with ERR_DUMP_TOO_LONG and keeps only the whole items that fit. For example, with 7 bytes,
    // "a, b, c" needs 8, so only "a, b" remains.
    for (const Case &c : cases) {
        ListOwner o;
        for (const auto &s : c.items) ASSERT_GE(VLIBCListInsert(&o.list, s.c_str()), 0);
        // Four guard bytes after buf_size detect any write past the given size.
        std::vector<char> buf(static_cast<size_t>(c.buf_size) + 4, 'Q');
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(c.result, VLIBCListDumpToStr(o.list, c.sep, buf.data(), c.buf_size))
            << c.text << " size " << c.buf_size;
        EXPECT_STREQ(c.text, buf.data());
        EXPECT_EQ(c.result < 0 ? uint32_t{ERR_DUMP_TOO_LONG} : 0u, VLIBCErrGet());
        EXPECT_EQ('Q', buf[static_cast<size_t>(c.buf_size)]);  // nothing past buf_size
    }
}

TEST(ListDump, GapsAreEmptyItems)
{
    ListOwner o;
    ASSERT_EQ(2, VLIBCListInsertAt(&o.list, 2, "z"));
    char buf[16];
    EXPECT_EQ(3, VLIBCListDumpToStr(o.list, "|", buf, sizeof buf));
    // Each gap is an empty item between separators.
    EXPECT_STREQ("||z", buf);
}

TEST(ListBadArguments, AnswerWithTheSentinel)
{
    ListOwner o;
    StrList *null_list = nullptr;
    char buf[8];
    // Each check clears the code afterwards, so a stale ERR_BAD_PARAMETER cannot make the next
    // line pass.
    auto expect_bad = [](bool sentinel, const char *what) {
        EXPECT_TRUE(sentinel) << what;
        EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet()) << what;
        VLIBCErrSet(0, nullptr, 0);
    };
    expect_bad(VLIBCListInsert(nullptr, "a") == -1, "insert null ptr");
    expect_bad(VLIBCListInsert(&null_list, "a") == -1, "insert null list");
    expect_bad(VLIBCListInsert(&o.list, nullptr) == -1, "insert null str");
    expect_bad(VLIBCListInsertAt(&o.list, -1, "a") == -1, "insert negative");
    expect_bad(VLIBCListInsertAt(&null_list, 0, "a") == -1, "insert at null");
    expect_bad(VLIBCListPrepend(&o.list, nullptr) == -1, "prepend null str");
    expect_bad(VLIBCListPrepend(nullptr, "a") == -1, "prepend null ptr");
    expect_bad(VLIBCListGet(nullptr, 0) == nullptr, "get null");
    expect_bad(VLIBCListGet(o.list, -1) == nullptr, "get negative");
    // On an empty list, index 0 is past the end and counts as a bad argument.
    expect_bad(VLIBCListGet(o.list, 0) == nullptr, "get past end");
    expect_bad(VLIBCListFind(nullptr, "a") == -1, "find null list");
    expect_bad(VLIBCListFind(o.list, nullptr) == -1, "find null str");
    expect_bad(VLIBCListRemove(nullptr, 0) == nullptr, "remove null");
    expect_bad(VLIBCListRemove(o.list, -1) == nullptr, "remove negative");
    expect_bad(VLIBCListRemoveFirst(nullptr) == nullptr, "remove first null");
    expect_bad(VLIBCListRemoveLast(nullptr) == nullptr, "remove last null");
    expect_bad(VLIBCListDumpToStr(nullptr, ",", buf, 8) == -1, "dump null list");
    expect_bad(VLIBCListDumpToStr(o.list, nullptr, buf, 8) == -1, "dump null sep");
    expect_bad(VLIBCListDumpToStr(o.list, ",", nullptr, 8) == -1, "dump null buf");
    expect_bad(VLIBCListDumpToStr(o.list, ",", buf, 0) == -1, "dump zero size");
    expect_bad(VLIBCListDumpToStr(o.list, ",", buf, -3) == -1, "dump negative size");
    // None of the refused calls added anything.
    EXPECT_EQ(0, o.list->count);
}

TEST(UnicodeCaseCmp, IgnoresCaseWithUnicodeRules)
{
    struct Case {
        const char *a, *b;
        int want;
    };
    const Case cases[] = {
        {"\xC3\x9F", "SS", 0},                 // sharp s upper-cases to SS
        {"stra\xC3\x9F" "e", "STRASSE", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"abc", "ABC", 0},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0},  // accented letters
        {"", "", 0},
        {"", "a", -1},
        {"\xCE\x90", "\xCE\x90", 0},  // upper-case fills its buffer exactly (3 units)
    };
    // Results are -1, 0 or 1 as in the table; -2 is kept for failures.
    for (const Case &c : cases) EXPECT_EQ(c.want, VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b)) << c.a << " / " << c.b;
}

TEST(UnicodeCaseCmp, Failures)
{
    EXPECT_EQ(-2, VLIBCUnicodeUTF8StrCaseCmp(nullptr, "a"));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-2, VLIBCUnicodeUTF8StrCaseCmp("a", nullptr));
    // A byte sequence that is not valid UTF-8 fails with ERR_UNICODE.
    EXPECT_EQ(-2, VLIBCUnicodeUTF8StrCaseCmp("\xFF\xFE", "a"));
    EXPECT_EQ(ERR_UNICODE, VLIBCErrGet());
}

TEST(UnicodeUpper, Utf8)
{
    char buf[16];
    EXPECT_EQ(7, VLIBCUnicodeUTF8StrUpper("stra\xC3\x9F" "e", buf, sizeof buf));
    EXPECT_STREQ("STRASSE", buf);
    EXPECT_EQ(5, VLIBCUnicodeUTF8StrUpper("\xC3\xA9t\xC3\xA9", buf, sizeof buf));
    EXPECT_STREQ("\xC3\x89T\xC3\x89", buf);

    // Too small: empty string, the needed length all the same.
    memcpy(buf, "junk", 5);
    // The result is the byte length of the upper-cased text even when it does not fit. Seven bytes
    // leave no room for the NUL, so the buffer holds an empty string, and a null buffer of size 0
    // only asks for the length.
    EXPECT_EQ(7, VLIBCUnicodeUTF8StrUpper("stra\xC3\x9F" "e", buf, 7));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(7, VLIBCUnicodeUTF8StrUpper("stra\xC3\x9F" "e", nullptr, 0));  // size query

    memcpy(buf, "junk", 5);
    EXPECT_EQ(0, VLIBCUnicodeUTF8StrUpper("", buf, 1));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0, VLIBCUnicodeUTF8StrUpper("", nullptr, 0));

    // A text that grows more than twice in UTF-16 (one unit becomes three).
    std::string many;
    for (int i = 0; i < 5; ++i) many += "\xCE\x90";  // GREEK SMALL LETTER IOTA WITH DIALYTIKA AND TONOS
    char wide[64];
    // Five such 2-byte letters become 30 bytes, 6 each, which is more than double.
    const int n = VLIBCUnicodeUTF8StrUpper(many.c_str(), wide, sizeof wide);
    EXPECT_EQ(30, n);  // each: capital iota (2 bytes) + two combining marks (2 bytes each)
    EXPECT_EQ(static_cast<size_t>(n), strlen(wide));
    EXPECT_EQ(6, VLIBCUnicodeUTF8StrUpper("\xCE\x90", wide, sizeof wide));
    EXPECT_STREQ("\xCE\x99\xCC\x88\xCC\x81", wide);
}

TEST(UnicodeUpper, Utf8Failures)
{
    char buf[4];
    const struct {
        const char *src;
        char *dst;
        int size;
        uint32_t code;
    } cases[] = {
        {nullptr, buf, 4, ERR_BAD_PARAMETER},
        {"a", buf, -1, ERR_BAD_PARAMETER},
        {"a", nullptr, 4, ERR_BAD_PARAMETER},
        {"\xC3", buf, 4, ERR_UNICODE},
    };
    // A lone UTF-8 lead byte is an encoding error, not a bad argument.
    for (const auto &c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, VLIBCUnicodeUTF8StrUpper(c.src, c.dst, c.size));
        EXPECT_EQ(c.code, VLIBCErrGet());
    }
}

TEST(UnicodeUpper, Utf16GrowsTheBuffer)
{
    const UChar src[] = {u'a', 0x00DF, 0};
    auto *dst = static_cast<UChar *>(malloc(2 * sizeof(UChar)));
    ASSERT_NE(nullptr, dst);
    // dst holds 2 units, but the result needs 3 and a NUL, so the function replaces dst with a
    // larger buffer, which the test releases with free.
    const int n = VLIBCUnicodeUTF16StrUpper(src, &dst, 2);
    ASSERT_EQ(3, n);
    EXPECT_EQ(std::u16string(u"ASS"), std::u16string(dst, static_cast<size_t>(n)));
    EXPECT_EQ(0, dst[3]);
    free(dst);
}

TEST(UnicodeUpper, Utf16Failures)
{
    const UChar src[] = {u'a', 0};
    UChar one[1];
    UChar *p = one;
    UChar *null_buf = nullptr;
    EXPECT_EQ(-1, VLIBCUnicodeUTF16StrUpper(nullptr, &p, 1));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCUnicodeUTF16StrUpper(src, nullptr, 1));
    // A size of zero or below, or a null buffer behind the pointer, is refused.
    EXPECT_EQ(-1, VLIBCUnicodeUTF16StrUpper(src, &p, 0));
    EXPECT_EQ(-1, VLIBCUnicodeUTF16StrUpper(src, &p, -4));
    EXPECT_EQ(-1, VLIBCUnicodeUTF16StrUpper(src, &null_buf, 4));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
}

}  // namespace
