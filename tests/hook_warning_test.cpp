// quillfen-host's warning about a misspelt event, read from the event
// catalogue: what it takes for an event, and what it names for a name that
// is none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include <luahost/reference_host.h>
#include <quillfen/steam.h>

#include "hook_warning.h"

namespace {

using quillfen::EventCondition;
using quillfen::ModuleEventKind;

// The closest event is the catalogue's it is given: an event added to it is
// known at once, as an event and as the closest to a name.
TEST(HookWarningTest, TheClosestEventIsOneOfTheCatalogueItIsGiven) {
    const ModuleEventKind two[] = {
        {"QuillfenFriendWaved", quillfen::kCallbackPersonaStateChange, 0x1, EventCondition::none},
        {"QuillfenOverlayShown", quillfen::kCallbackGameOverlayActivated, 0, EventCondition::none},
    };
    const ModuleEventKind three[] = {
        two[0], two[1], {"QuillfenFriendWavedBack", quillfen::kCallbackPersonaStateChange, 0x2, EventCondition::none}};
    const ModuleEventKind ties[] = {
        {"QuillfenA", quillfen::kCallbackPersonaStateChange, 0x1, EventCondition::none},
        {"QuillfenB", quillfen::kCallbackPersonaStateChange, 0x2, EventCondition::none},
    };
    const ModuleEventKind byCase[] = {
        {"Quillfena", quillfen::kCallbackPersonaStateChange, 0x1, EventCondition::none},
        {"QuillfenA", quillfen::kCallbackPersonaStateChange, 0x2, EventCondition::none},
    };
    struct Case {
        const char* name;
        const ModuleEventKind* events;
        size_t count;
        const char* closest;  // nullptr: an event
    } const cases[] = {
        {"QuillfenFriendWaved", two, 2, nullptr},
        {"QuillfenFriendWavedBack", two, 2, "QuillfenFriendWaved"},
        {"QuillfenFriendWavedBack", three, 3, nullptr},
        {"QuillfenFriendWavedBak", three, 3, "QuillfenFriendWavedBack"},
        {"QuillfenOverlayShow", three, 3, "QuillfenOverlayShown"},
        {"QuillfenX", ties, 2, "QuillfenA"},  // the first of the closest
        {"QuillfenX", ties, 0, nullptr},
        {"QuillfenfriendWaved", two, 2, "QuillfenFriendWaved"},  // case aside
        {"QuillfenAx", byCase, 2, "QuillfenA"},  // as close case aside: the closer with case
        {"QuillfenNothingLikeThem", two, 2, "QuillfenFriendWaved"},  // however far
    };
    for (const Case& c : cases) {
        const char* closest = quillfen_host::closestEvent(c.name, c.events, c.count);
        EXPECT_STREQ(closest, c.closest) << c.name << " among " << c.count;
    }
}

// Every event of the module's catalogue is taken without a warning, and a
// name one letter off each (one left out, one replaced) is warned of at the
// place of its hook.Add, naming that event.
TEST(HookWarningTest, EveryEventIsTakenAndANameOneLetterOffIsWarnedOf) {
    std::string written;
    luahost::Output output;
    output.error = [&](std::string_view text) { written += text; };
    luahost::ReferenceHost host(output);
    quillfen_host::warnOfMisspeltEvents(host, [&](std::string_view text) { written += text; });
    auto add = [&](const std::string& name) {
        written.clear();
        EXPECT_TRUE(host.runString("hook.Add('" + name + "', 'a', print)", "=t")) << written;
        return written;
    };
    const size_t prefix = std::strlen(quillfen::kEventPrefix);
    for (const ModuleEventKind& kind : quillfen::kModuleEvents) {
        const std::string event = kind.name;
        ASSERT_EQ(event.compare(0, prefix, quillfen::kEventPrefix), 0) << event;
        EXPECT_EQ(add(event), "") << event;
        std::string replaced = event;
        replaced[prefix] = replaced[prefix] == 'x' ? 'y' : 'x';
        for (const std::string& name : {event.substr(0, event.size() - 1), replaced})
            EXPECT_EQ(add(name), "t:1: warning: hook.Add: '" + name + "' is no event of the module; did you mean '" +
                                     event + "'?\n");
    }
    EXPECT_EQ(host.errorCount(), 0);
}

}  // namespace
