// The event pump, frame by frame: at most one callback a frame, the overlay
// and persona events with their priority, callbacks that raise nothing, the
// hook functions' arguments, and hook functions that fail or remove
// themselves. Every fetched callback is released (the fixture checks at the
// end, some cases after each frame) and no frame changes the Lua stack (the
// fixture checks each frame).
#include "support/module_fixture.h"

namespace quillfen::testing {
namespace {

using nlohmann::json;

// The low 32 bits of an identifier are its account number. This one is 0x0110000100000003, so the
// log shows Bob as id:3; in the same way Carol is id:4 and Alice id:22202.
constexpr uint64_t kBob = 76561197960265731u;    // plays a game in the small world
constexpr uint64_t kCarol = 76561197960265732u;  // plays nothing
constexpr uint64_t kAlice = 76561197960287930u;  // the local user

const char* const kEvents[] = {
    "QuillfenGameOverlayToggled",  "QuillfenFriendNameChanged",        "QuillfenFriendRelationshipChanged",
    "QuillfenFriendAvatarChanged", "QuillfenFriendStatusChanged",      "QuillfenFriendGameLaunched",
    "QuillfenFriendGameClosed",    "QuillfenFriendServerStatusChanged",
};

// Builds the 12-byte record of callback 304 by hand: the identifier in bytes 0 to 7 and the flags
// in bytes 8 to 11, both lowest byte first. Flags of 0x200 become 00 02 00 00. Raw bytes let a
// test cut or lengthen the record, which queuePersonaChange has no parameter for.
std::vector<uint8_t> personaData(uint64_t id, uint32_t flags) {
    std::vector<uint8_t> data(12);
    for (int i = 0; i < 8; ++i) data[i] = uint8_t(id >> (8 * i));
    for (int i = 0; i < 4; ++i) data[8 + i] = uint8_t(flags >> (8 * i));
    return data;
}

// The vector is taken by value, so the caller's record stays whole. A size above the current one
// would pad with zeros rather than shorten.
std::vector<uint8_t> shortened(std::vector<uint8_t> data, size_t size) {
    data.resize(size);
    return data;
}

class EventsTest : public ModuleFixture {
protected:
    // Starts the world and adds a recording hook function for every event:
    // each call appends "<event> <what it was given>" to `log`, where a
    // CSteamID shows its account number, a boolean itself, and a count of
    // arguments other than one shows as "args=<n>".
    void startRecording(std::string_view world = kSmallWorld) {
        // The world has to be started first, because the script below calls into the quillfen
        // module and the hook library.
        start(world);
        // A failed ASSERT_TRUE returns from this helper alone, so the calling test still goes on.
        // Since all the events are recorded, an empty log means that none of them was raised, not
        // just that the expected one is absent.
        ASSERT_TRUE(run(R"lua(
            log = {}
            seen = {}
            local steamIDMeta = getmetatable(quillfen.LocalCSteamID())
            local function describe(n, v)
              if n ~= 1 then return "args=" .. n end
              if type(v) == "userdata" and getmetatable(v) == steamIDMeta then return "id:" .. v:AccountID() end
              return type(v) .. ":" .. tostring(v)
            end
            for _, event in ipairs({)lua" + eventList() + R"lua(}) do
              hook.Add(event, "record", function(...)
                log[#log + 1] = event .. " " .. describe(select('#', ...), ...)
                seen[#seen + 1] = (...)
              end)
            end
            function takeLog() local t = table.concat(log, "; "); log = {} return t end)lua"));
        // Drops what start-up and the script above asked of the client, so that the first
        // frameOps() or calls() of a test sees its own frames alone.
        clearTranscript();
    }

    // Gives the names as quoted Lua strings separated by commas, ready to stand inside a table
    // constructor.
    static std::string eventList() {
        std::string list;
        for (const char* e : kEvents) list += std::string(list.empty() ? "" : ", ") + "'" + e + "'";
        return list;
    }

    // Reading also empties the log, so each check covers the events since the check before it.
    // `seen` is not emptied and keeps counting through the whole test.
    std::string takeLog() { return eval("takeLog()"); }

    // The frame's operations on the client, "interface.op" each.
    std::vector<std::string> frameOps() {
        // Covers everything since the last clearTranscript(), which may be more than one frame;
        // the loops below clear after each case for that reason. A line lacking a key contributes
        // an empty text instead of throwing.
        std::vector<std::string> asked;
        for (const json& line : transcript()) asked.push_back(line.value("interface", "") + "." + line.value("op", ""));
        return asked;
    }
};

// Compared as whole lists, so these fix the order and also rule out any further operation in the
// frame.
const std::vector<std::string> kFetchAndRelease = {"exports.Steam_BGetCallback", "exports.Steam_FreeLastCallback"};
// The question about the game falls between fetch and release: the callback is still held while
// its event is being decided.
const std::vector<std::string> kFetchAskAndRelease = {"exports.Steam_BGetCallback", "SteamFriends002.gamePlayed",
                                                      "exports.Steam_FreeLastCallback"};

TEST_F(EventsTest, NothingPendingDoesNothing) {
    startRecording();
    // Think is left out of the count because the pump itself hangs on a Think hook, so the frames
    // would add calls of their own. The wrapper passes everything on to the real function, or the
    // pump would not run at all.
    run("calls = 0; local real = hook.Call; hook.Call = function(event, ...) "
        "if event ~= 'Think' then calls = calls + 1 end return real(event, ...) end");
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_EQ(ops(), std::vector<std::string>{});  // no Steam_FreeLastCallback either
    }
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(eval("calls"), "0");
    EXPECT_EQ(errors, "");
}

TEST_F(EventsTest, TheOverlayEventGivesWhetherTheOverlayIsActive) {
    startRecording();
    // Any nonzero first byte counts as true, which 0xFF and 2 check; a comparison with 1 would
    // fail them. The record may be longer than one byte.
    const struct {
        std::vector<uint8_t> data;
        const char* log;
    } cases[] = {
        {{0}, "QuillfenGameOverlayToggled boolean:false"},
        {{1}, "QuillfenGameOverlayToggled boolean:true"},
        {{0xFF}, "QuillfenGameOverlayToggled boolean:true"},
        {{2, 0}, "QuillfenGameOverlayToggled boolean:true"},
        {{0, 1, 1, 1}, "QuillfenGameOverlayToggled boolean:false"},  // only the first byte counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        steamsim::queueCallback(331, c.data);
        frame();
        EXPECT_EQ(takeLog(), c.log);
        EXPECT_EQ(frameOps(), kFetchAndRelease);
        EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
        clearTranscript();
    }
    // Both are queued before the first frame, so two frames are needed, and the log shows them in
    // the order queued.
    steamsim::queueOverlay(true);
    steamsim::queueOverlay(false);
    frame();
    frame();
    EXPECT_EQ(takeLog(), "QuillfenGameOverlayToggled boolean:true; QuillfenGameOverlayToggled boolean:false");
}

TEST_F(EventsTest, APersonaChangeRaisesTheEventOfItsFirstBitInPriorityOrder) {
    startRecording();
    const struct {
        uint64_t id;
        uint32_t flags;
        const char* event;  // null: none
        // Bit 0x10 says only that the game changed. Whether that is a launch or a close depends on
        // whether the account plays now, so the client is asked. When a bit of higher priority is
        // set too, as in 0x2 | 0x10, that one decides and nothing is asked.
        bool asksGamePlayed;
    } cases[] = {
        {kBob, 0x1, "QuillfenFriendNameChanged", false},
        {kBob, 0x200, "QuillfenFriendRelationshipChanged", false},
        {kBob, 0x40, "QuillfenFriendAvatarChanged", false},
        {kBob, 0x2, "QuillfenFriendStatusChanged", false},
        {kBob, 0x10, "QuillfenFriendGameLaunched", true},
        {kCarol, 0x10, "QuillfenFriendGameClosed", true},
        {kBob, 0x20, "QuillfenFriendServerStatusChanged", false},
        {kCarol, 0x20, "QuillfenFriendServerStatusChanged", false},
        // Several bits: the first in the order name, relationship, avatar,
        // status, game played, game server.
        {kBob, 0x1 | 0x2, "QuillfenFriendNameChanged", false},
        {kBob, 0x1 | 0x200, "QuillfenFriendNameChanged", false},
        {kBob, 0x200 | 0x40, "QuillfenFriendRelationshipChanged", false},
        {kBob, 0x40 | 0x2, "QuillfenFriendAvatarChanged", false},
        {kBob, 0x2 | 0x10, "QuillfenFriendStatusChanged", false},
        {kCarol, 0x2 | 0x20, "QuillfenFriendStatusChanged", false},
        {kBob, 0x10 | 0x20, "QuillfenFriendGameLaunched", true},
        {kCarol, 0x10 | 0x20, "QuillfenFriendGameClosed", true},
        {kBob, 0x4 | 0x20, "QuillfenFriendServerStatusChanged", false},
        {kCarol, 0x8 | 0x10, "QuillfenFriendGameClosed", true},
        {kBob, 0xFFFFFFFF, "QuillfenFriendNameChanged", false},
        {kAlice, 0x1, "QuillfenFriendNameChanged", false},
        {kAlice, 0x10, "QuillfenFriendGameClosed", true},
        // Bits that raise nothing.
        {kBob, 0, nullptr, false},
        {kBob, 0x4, nullptr, false},
        {kBob, 0x8, nullptr, false},
        {kBob, 0x80, nullptr, false},
        {kBob, 0x100, nullptr, false},
        {kBob, 0x400, nullptr, false},
        {kBob, 0x800, nullptr, false},
        {kBob, 0x80000000, nullptr, false},
        {kBob, 0x4 | 0x8 | 0x80 | 0x100 | 0x400 | 0xFFFFF800, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " flags " + std::to_string(c.flags));
        steamsim::queuePersonaChange(CSteamID::fromValue(c.id), c.flags);
        frame();
        EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
        // The cast keeps the low 32 bits, which are the account number that the recording hook
        // prints.
        const std::string expected =
            c.event == nullptr ? "" : std::string(c.event) + " id:" + std::to_string(uint32_t(c.id));
        EXPECT_EQ(takeLog(), expected);
        EXPECT_EQ(frameOps(), c.asksGamePlayed ? kFetchAskAndRelease : kFetchAndRelease);
        if (c.asksGamePlayed) {
            const std::vector<json> asked = calls("gamePlayed");
            ASSERT_EQ(asked.size(), 1u);
            // The question must be about the account in the record. The transcript holds the whole
            // 64-bit identifier as decimal text.
            EXPECT_EQ(asked[0]["args"], json::array({std::to_string(c.id)}));
        }
        EXPECT_EQ(steamsim::pendingCallbacks(), 0u);
        clearTranscript();
    }
    EXPECT_EQ(errors, "");
}

// A client without SteamFriends002 is asked through SteamFriends005 whether
// the account plays: the game-played change still raises the launch or the
// close as the client says, never a close for a game that runs.
TEST_F(EventsTest, WithoutSteamFriends002TheGameEventsAskSteamFriends005) {
    json world = json::parse(kSmallWorld);
    world["client"] = {{"friends002", false}};
    startRecording(world.dump());
    const std::vector<std::string> fetchAskAndRelease = {"exports.Steam_BGetCallback", "SteamFriends005.friendGamePlayed",
                                                         "exports.Steam_FreeLastCallback"};
    const struct {
        uint64_t id;
        uint32_t flags;
        const char* event;
    } cases[] = {
        {kBob, 0x10, "QuillfenFriendGameLaunched"},
        {kCarol, 0x10, "QuillfenFriendGameClosed"},
        {kBob, 0x10 | 0x20, "QuillfenFriendGameLaunched"},
        {kCarol, 0x8 | 0x10, "QuillfenFriendGameClosed"},
        {kAlice, 0x10, "QuillfenFriendGameClosed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " flags " + std::to_string(c.flags));
        steamsim::queuePersonaChange(CSteamID::fromValue(c.id), c.flags);
        frame();
        EXPECT_EQ(takeLog(), std::string(c.event) + " id:" + std::to_string(uint32_t(c.id)));
        EXPECT_EQ(frameOps(), fetchAskAndRelease);
        const std::vector<json> asked = calls("friendGamePlayed");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0]["args"], json::array({std::to_string(c.id)}));
        clearTranscript();
    }
    EXPECT_EQ(errors, "");
}

TEST_F(EventsTest, ThePersonaEventGivesTheAccountAsACSteamID) {
    startRecording();
    // Fetched through the module's friend list, to compare below with the value that an event
    // hands over.
    run("bob = quillfen.FriendByIndex(0, 4)");
    // The fields from the top: universe 6 in bits 56 to 63, account type 1 from bit 52, instance 1
    // from bit 32, account 77 at the bottom. The checks on seen[3] read the universe and the
    // instance back.
    const uint64_t universe6 = uint64_t(6) << 56 | uint64_t(1) << 52 | uint64_t(1) << 32 | 77;  // invalid, still given
    steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x2);
    steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x1);
    steamsim::queuePersonaChange(CSteamID::fromValue(universe6), 0x2);
    // Even the zero identifier raises its event and arrives as id:0, so a hook function cannot
    // count on a valid account.
    steamsim::queuePersonaChange(CSteamID::fromValue(0), 0x2);
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(takeLog(), "QuillfenFriendStatusChanged id:3; QuillfenFriendNameChanged id:3; "
                         "QuillfenFriendStatusChanged id:77; QuillfenFriendStatusChanged id:0");
    // Two events for one account: two values that compare equal.
    EXPECT_EQ(eval("rawequal(seen[1], seen[2]), seen[1] == seen[2], seen[1] == bob, seen[2]:FriendName()"),
              "false\ttrue\ttrue\tBob");
    // seen[3] and seen[4] belong to the third and fourth callbacks: the identifier built above and
    // the zero one. Their fields reach the hook unaltered.
    EXPECT_EQ(eval("seen[3]:AccountUniverse(), seen[3]:AccountInstance(), seen[4]:AccountType()"),
              "k_EUniverseMax\t1\tk_EAccountTypeInvalid");
}

TEST_F(EventsTest, HookCallIsGivenTheEventNilAndTheValue) {
    startRecording();
    // hook.Call is replaced after the module has started, and the pump must still reach the
    // replacement. select('#', ...) counts the nil in the middle as well, so the shape is 3
    // arguments, which the length of a table would not show reliably.
    run(R"lua(
        shapes = {}
        local real = hook.Call
        hook.Call = function(...)
          local event, gm, value = ...
          if event ~= "Think" then
            shapes[#shapes + 1] = select('#', ...) .. " " .. tostring(event) .. " " .. tostring(gm) .. " " .. type(value)
          end
          return real(...)
        end)lua");
    steamsim::queueOverlay(true);
    steamsim::queuePersonaChange(CSteamID::fromValue(kCarol), 0x40);
    frame();
    frame();
    EXPECT_EQ(eval("table.concat(shapes, '; ')"),
              "3 QuillfenGameOverlayToggled nil boolean; 3 QuillfenFriendAvatarChanged nil userdata");
    EXPECT_EQ(takeLog(), "QuillfenGameOverlayToggled boolean:true; QuillfenFriendAvatarChanged id:4");
}

TEST_F(EventsTest, OtherCallbacksAndShortRecordsAreReleasedWithoutAnEvent) {
    startRecording();
    // The number of the callback decides, not its content: 305 and 303 carry a complete persona
    // record and still raise nothing. 330, 332 and 303 lie right beside the two numbers that do.
    // For 331 at least one byte is needed, for 304 all 12; 8 bytes end after the identifier, and
    // 11 are one short.
    const struct {
        int32_t id;
        std::vector<uint8_t> data;
    } cases[] = {
        {305, {0x01, 0x02}},
        {305, personaData(kBob, 0x1)},
        {0, {1}},
        {-1, {}},
        {330, {1}},
        {332, {1}},
        {303, personaData(kBob, 0x2)},
        {331, {}},                                                        // no data byte
        {304, {}},                                                        // shorter than the record
        {304, shortened(personaData(kBob, 0x1), 8)},
        {304, shortened(personaData(kBob, 0x1), 11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " with " + std::to_string(c.data.size()) + " bytes");
        steamsim::queueCallback(c.id, c.data);
        frame();
        EXPECT_EQ(takeLog(), "");
        // Ignored callbacks are fetched and released just like the others.
        EXPECT_EQ(frameOps(), kFetchAndRelease);
        EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
        clearTranscript();
    }
    // A whole record, and a longer one, do raise their event.
    std::vector<uint8_t> longer = personaData(kBob, 0x1);
    // Eight bytes of 0xEE follow the 12 of the record. They must not leak into the flags or the
    // account, so the event is still the name change of account 3.
    longer.resize(20, 0xEE);
    steamsim::queueCallback(304, personaData(kCarol, 0x2));
    steamsim::queueCallback(304, longer);
    frame();
    frame();
    EXPECT_EQ(takeLog(), "QuillfenFriendStatusChanged id:4; QuillfenFriendNameChanged id:3");
    EXPECT_EQ(errors, "");
}

TEST_F(EventsTest, OneCallbackAFrameInTheOrderQueued) {
    startRecording();
    steamsim::queueOverlay(true);
    steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x1);
    steamsim::queueCallback(305, {0x01, 0x02});
    steamsim::queuePersonaChange(CSteamID::fromValue(kCarol), 0x200);
    const char* expected[] = {
        "QuillfenGameOverlayToggled boolean:true",
        "QuillfenFriendNameChanged id:3",
        "",
        "QuillfenFriendRelationshipChanged id:4",
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        // Counts down 4, 3, 2, 1 before the frames, so a frame that took two callbacks or none
        // would show at the next step.
        EXPECT_EQ(steamsim::pendingCallbacks(), std::size(expected) - i);
        frame();
        EXPECT_EQ(takeLog(), expected[i]);
        // The transcript is cleared at the end of each pass, so these count this frame alone. The
        // third pass raises no event but fetches and releases too.
        EXPECT_EQ(calls("Steam_BGetCallback").size(), 1u);
        EXPECT_EQ(calls("Steam_FreeLastCallback").size(), 1u);
        clearTranscript();
    }
    // A fifth frame, with the queue now empty, leaves nothing to release.
    frame();
    EXPECT_EQ(ops(), std::vector<std::string>{});
    EXPECT_EQ(takeLog(), "");
}

TEST_F(EventsTest, AFailingHookIsReportedAndTheNextFrameGoesOn) {
    startRecording();
    // This hook joins the recording one on the same event. The account number in its message shows
    // that it had received its argument before it failed.
    run(R"lua(hook.Add("QuillfenFriendNameChanged", "broken", function(id) error("boom for " .. id:AccountID()) end))lua");
    steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x1);
    steamsim::queueOverlay(false);
    frame();
    EXPECT_NE(errors.find("boom for 3"), std::string::npos) << errors;
    EXPECT_NE(errors.find("stack traceback"), std::string::npos) << errors;
    // The release must happen even though a hook function failed, or the callback would stay held
    // when the next frame fetches.
    EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
    EXPECT_EQ(calls("Steam_FreeLastCallback").size(), 1u);
    // The result is thrown away; the call is made only to empty the log before the overlay frame.
    takeLog();  // whether the recording hook ran before the broken one is the hook library's order
    frame();
    EXPECT_EQ(takeLog(), "QuillfenGameOverlayToggled boolean:false");
    EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
    // Only the one error, and the Think entry is still in place.
    EXPECT_EQ(errors.find("boom", errors.find("boom for 3") + 1), std::string::npos) << errors;
    // The pump is driven from this one entry. If the failure had removed it, no later frame would
    // fetch a callback.
    EXPECT_EQ(eval("hook.GetTable().Think.QuillfenListenForEvents ~= nil"), "true");
}

TEST_F(EventsTest, AHookThatRemovesItselfRunsOnce) {
    startRecording();
    // The function removes itself while its own event is being called. The recording hook on that
    // event must still get all three callbacks, and the counter must stop at 1.
    run(R"lua(
        once = 0
        hook.Add("QuillfenFriendStatusChanged", "once", function(id)
          once = once + 1
          hook.Remove("QuillfenFriendStatusChanged", "once")
        end))lua");
    for (int i = 0; i < 3; ++i) steamsim::queuePersonaChange(CSteamID::fromValue(kCarol), 0x2);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(eval("once, hook.GetTable().QuillfenFriendStatusChanged.once"), "1\tnil");
    EXPECT_EQ(takeLog(), "QuillfenFriendStatusChanged id:4; QuillfenFriendStatusChanged id:4; QuillfenFriendStatusChanged id:4");
    EXPECT_EQ(errors, "");
}

TEST_F(EventsTest, TheTimelineAndTheModulesOwnActionsRaiseEventsOnTheirFrames) {
    const char* world = R"({
      "self": { "steamid": "76561197960287930", "name": "Alice", "state": "k_EPersonaStateOnline" },
      "accounts": [
        { "steamid": "76561197960265731", "name": "Bob", "accountName": "bob", "state": "k_EPersonaStateAway",
          "relationship": "k_EFriendRelationshipFriend" },
        { "steamid": "76561197960265738", "name": "Ivan", "accountName": "ivan", "relationship": "k_EFriendRelationshipNone" }
      ],
      "timeline": [
        { "frame": 2, "persona": "76561197960265731", "changes": ["k_EPersonaChangeStatus"],
          "set": { "state": "k_EPersonaStateBusy" } },
        { "frame": 3, "persona": "76561197960265731", "changes": ["k_EPersonaChangeGamePlayed"],
          "set": { "game": { "appID": 440 } } },
        { "frame": 4, "persona": "76561197960265731", "changes": ["k_EPersonaChangeName"], "set": { "name": "Robert" } },
        { "frame": 5, "overlay": true },
        { "frame": 6, "callback": 305, "data": "0102" },
        { "frame": 7, "persona": "76561197960265731", "changes": ["k_EPersonaChangeGamePlayed"], "set": { "game": null } }
      ]
    })";
    // The timeline counts frames from 1. Nothing is due on frame 1, and the callback 305 on frame
    // 6 raises no event, so the notes have no entry for either.
    startRecording(world);
    // What each hook sees of the account when it runs: the change is made
    // before its callback is queued.
    run(R"lua(
        notes = {}
        local function note(text) notes[#notes + 1] = FrameNumber() .. " " .. text end
        hook.Add("QuillfenFriendStatusChanged", "note", function(id) note(id:FriendName() .. " " .. id:AccountStatus()) end)
        hook.Add("QuillfenFriendGameLaunched", "note", function(id) note("launched " .. id:GameInfo():AppInfo():AppID()) end)
        hook.Add("QuillfenFriendGameClosed", "note", function(id) note("closed " .. id:GameInfo():AppInfo():AppID()) end)
        hook.Add("QuillfenFriendNameChanged", "note", function(id) note(id:FriendName() .. " was " .. id:FriendNameHistory(0)) end)
        hook.Add("QuillfenGameOverlayToggled", "note", function(active) note("overlay " .. tostring(active)) end)
        hook.Add("QuillfenFriendRelationshipChanged", "note", function(id) note(id:FriendName() .. " " .. id:FriendRelationship()) end)
        )lua");
    // These seven frames play the timeline to its end; the next call to frame() is frame 8.
    for (int i = 0; i < 7; ++i) frame();
    // The module's own actions: the client notifies them on later frames.
    run("quillfen.SetName('Alicia')");
    // Frame 8 delivers the new name. By then the old one has moved into the history, hence "Alicia
    // was Alice".
    frame();
    run("quillfen.FriendByIndex(0, 0xFFFF):AddFriend()");  // Bob is a friend already: no change
    // Ivan starts with no relationship, so this request does change something and is noted on
    // frame 9 with the new relationship.
    run("quillfen.AddFriendByName('ivan')");
    frame();
    run("quillfen.SetStatus('k_EPersonaStateSnooze')");
    frame();
    // Opening the overlay gives two callbacks, active on frame 11 and inactive on frame 12. The
    // third frame after it, 13, shows that nothing more follows.
    run("quillfen.ActivateGameOverlay('Friends')");
    frame();
    frame();
    frame();
    // The note of frame 7 says "closed 0" because the game is already gone when the hook runs, so
    // its app number reads as 0.
    EXPECT_EQ(eval("table.concat(notes, '; ')"),
              "2 Bob k_EPersonaStateBusy; 3 launched 440; 4 Robert was Bob; 5 overlay true; 7 closed 0; "
              "8 Alicia was Alice; 9 Ivan k_EFriendRelationshipRequestInitiator; 10 Alicia k_EPersonaStateSnooze; "
              "11 overlay true; 12 overlay false");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(steamsim::pendingCallbacks(), 0u);
}

// Without a pipe the pump still asks every frame, with the handle 0, and the
// client hands out nothing for it.
TEST_F(EventsTest, WithoutAPipeNothingIsFetched) {
    // A client without its interface cannot give a pipe either, so both worlds must behave alike.
    for (const char* client : {R"({"pipe": false})", R"({"interface": false})"}) {
        SCOPED_TRACE(client);
        startRecording(std::string(R"({"client": )") + client + "}");
        steamsim::queueOverlay(true);
        steamsim::queuePersonaChange(CSteamID::fromValue(kAlice), 0x1);
        frame();
        frame();
        EXPECT_EQ(takeLog(), "");
        EXPECT_EQ(ops(), std::vector<std::string>{});
        // The two callbacks stay queued; they are neither handed out nor dropped.
        EXPECT_EQ(steamsim::pendingCallbacks(), 2u);
        EXPECT_EQ(errors, "");
        // Ends this world's host before the next pass starts its own.
        host.reset();
    }
}

TEST_F(EventsTest, TheStackIsUnchangedByEventsWithAndWithoutHooks) {
    // Without hook functions the events are still raised, so this covers the path where the hook
    // library finds nothing to call.
    start();  // no hook functions at all
    steamsim::queueOverlay(true);
    steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x10);
    steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x4);
    steamsim::queueCallback(305, {});
    // Four callbacks and five frames, so the last frame finds the queue empty. The four raise an
    // overlay event, a game launch, nothing and nothing, and each path must leave the stack as it
    // was.
    for (int i = 0; i < 5; ++i) frame();  // the fixture checks the stack each frame
    EXPECT_EQ(calls("Steam_FreeLastCallback").size(), 4u);
    // A hook function that returns values changes nothing either.
    run("hook.Add('QuillfenGameOverlayToggled', 'answers', function() return 1, 2, 3 end)");
    steamsim::queueOverlay(false);
    // The three returned values must not stay on the stack; the fixture's check of this frame
    // would find them.
    frame();
    EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace quillfen::testing
