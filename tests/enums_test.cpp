// The enumeration name tables, as a unit.
#include <gtest/gtest.h>

#include "enums.h"

namespace quillfen {
namespace {

struct NameCase {
    // Each row stores the accessor function, not the table it returns, so a table is fetched only
    // when its row runs.
    const EnumNameTable& (*table)();
    int32_t value;
    const char* name;
};

TEST(EnumNameTable, NameOfGivesTheOneNameOrEmpty) {
    const NameCase cases[] = {
        {EUniverse, 0, "k_EUniverseInvalid"},
        {EUniverse, 1, "k_EUniversePublic"},
        {EUniverse, 6, "k_EUniverseMax"},
        {EUniverse, 7, ""},
        {EUniverse, -1, ""},
        {EUniverse, 1000, ""},
        {EAccountType, 7, "k_EAccountTypeClan"},
        {EAccountType, 11, "k_EAccountTypeMax"},
        {EAccountType, 12, ""},
        {EChatEntryType, 0, ""},
        {EChatEntryType, 5, "k_EChatEntryTypeLobbyGameStart"},
        {EFriendRelationship, 6, "k_EFriendRelationshipIgnoredFriend"},
        {EFriendRelationship, 7, ""},
        {EPersonaState, 0, "k_EPersonaStateOffline"},
        {EPersonaState, 5, "k_EPersonaStateMax"},
        {EPersonaState, 6, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The value is printed because the rows without a name all share the same empty trace
        // text; a failure for 7 or -1 could not be told apart otherwise.
        EXPECT_EQ(c.table().nameOf(c.value), c.name) << c.value;
    }
}

TEST(EnumNameTable, ValueOfIsExactAndLeavesTheValueOnAMiss) {
    int32_t value = 99;
    EXPECT_TRUE(EPersonaState().valueOf("k_EPersonaStateSnooze", &value));
    EXPECT_EQ(value, 4);
    EXPECT_TRUE(EPersonaState().valueOf("k_EPersonaStateMax", &value));
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(EChatEntryType().valueOf("k_EChatEntryTypeChatMsg", &value));
    EXPECT_EQ(value, 1);
    value = 99;
    // 99 is no persona state, so a miss that wrote anything shows up. The texts differ from a real
    // name by case, prefix, trailing space or a cut-off end.
    for (const char* miss : {"k_epersonastatesnooze", "Snooze", "", "k_EPersonaStateSnooze ", "k_EPersonaState"}) {
        EXPECT_FALSE(EPersonaState().valueOf(miss, &value)) << miss;
        EXPECT_EQ(value, 99);
    }
    using namespace std::string_view_literals;
    // The sv literal keeps its full length of 21 characters. As a C string it would end at the
    // zero byte and read as the 19-character k_EPersonaStateAway.
    EXPECT_FALSE(EPersonaState().valueOf("k_EPersonaStateAway\0x"sv, &value));  // an embedded zero byte is no match
}

TEST(EnumNameTable, TwoNamesForOneValueHaveNoNameButBothValues) {
    // The second k_EA is dropped together with its value, so 7 ends up with no name, while 2 and
    // 100 each have two names and are ambiguous.
    const SteamEnumName entries[] = {{"k_EA", 1}, {"k_EB", 2}, {"k_EC", 2}, {"k_EA", 7}, {"k_EBig", 100}, {"k_EBigToo", 100}};
    const EnumNameTable table(entries, std::size(entries));
    EXPECT_EQ(table.nameOf(1), "k_EA");  // the repeated name kept its first value
    EXPECT_EQ(table.nameOf(7), "");
    EXPECT_EQ(table.nameOf(2), "");
    EXPECT_EQ(table.nameOf(100), "");
    int32_t value = 0;
    EXPECT_TRUE(table.valueOf("k_EB", &value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(table.valueOf("k_EC", &value));
    EXPECT_EQ(value, 2);
    // Comparing addresses covers both kinds of miss: 2 is ambiguous and -5 is absent.
    EXPECT_EQ(&table.nameOf(2), &table.nameOf(-5));  // every miss is the one empty text
}

}  // namespace
}  // namespace quillfen
