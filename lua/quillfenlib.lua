-- quillfenlib: plain Lua helpers for scripts that use the quillfen module.
--
--   local Q = require("quillfenlib")       -- or dofile / your game's include
--   Q.steamID64(id)   --> "76561197960287930": the exact 64-bit identifier
--   Q.steam2(id)      --> "STEAM_0:0:11101"
--   Q.steam3(id)      --> "[U:1:22202]"
--   Q.E.PersonaState.Away                  --> "k_EPersonaStateAway"
--   Q.E.PersonaState.Awya                  --> an error, not nil
--   Q.Event.FriendStatusChanged            --> "QuillfenFriendStatusChanged"
--   Q.watch({ cameOnline = fn, wentOffline = fn })
--
-- Runs under PUC Lua 5.1 and LuaJIT, needs no C module and no `bit` library:
-- all arithmetic stays on whole numbers below 2^53, which a Lua number holds
-- exactly. The identifier functions need only the CSteamID they are given;
-- the watcher needs the module's global `quillfen` and the game's `hook`.
-- See docs/quillfenlib.md.

---@class quillfenlib
local Q = {}

local floor, format, concat = math.floor, string.format, table.concat

-- A whole number below 2^53 as decimal text, exactly. Not "%d": Lua 5.1
-- formats it through C's long, which holds 32 bits on Windows, so an account
-- number of 2^31 or more would come out wrong there.
local function whole(n)
  return format("%.0f", n)
end

local TWO16 = 65536
local TWO20 = 1048576
local TWO24 = 16777216
local TWO32 = 4294967296
local TWO52 = 4503599627370496

-- ---------------------------------------------------------------- enumerations

-- Each enumeration of the module: the prefix of its names, and the value of
-- each name after the prefix (the tables of docs/api.md).
local enumerations = {
  PersonaState = { prefix = "k_EPersonaState", values = {
    Offline = 0, Online = 1, Busy = 2, Away = 3, Snooze = 4, Max = 5,
  } },
  FriendRelationship = { prefix = "k_EFriendRelationship", values = {
    None = 0, Blocked = 1, RequestRecipient = 2, Friend = 3, RequestInitiator = 4,
    Ignored = 5, IgnoredFriend = 6,
  } },
  ChatEntryType = { prefix = "k_EChatEntryType", values = {
    ChatMsg = 1, Typing = 2, InviteGame = 3, Emote = 4, LobbyGameStart = 5,
  } },
  AccountType = { prefix = "k_EAccountType", values = {
    Invalid = 0, Individual = 1, Multiseat = 2, GameServer = 3, AnonGameServer = 4,
    Pending = 5, ContentServer = 6, Clan = 7, Chat = 8, P2PSuperSeeder = 9,
    AnonUser = 10, Max = 11,
  } },
  Universe = { prefix = "k_EUniverse", values = {
    Invalid = 0, Public = 1, Beta = 2, Internal = 3, Dev = 4, RC = 5, Max = 6,
  } },
  PersonaChange = { prefix = "k_EPersonaChange", values = {
    Name = 0x1, Status = 0x2, ComeOnline = 0x4, GoneOffline = 0x8, GamePlayed = 0x10,
    GameServer = 0x20, Avatar = 0x40, JoinedSource = 0x80, LeftSource = 0x100,
    RelationshipChanged = 0x200, NameFirstSet = 0x400,
  } },
}

-- "Away, Busy, Max" for an error message.
local function sortedKeys(t)
  local keys = {}
  for key in pairs(t) do keys[#keys + 1] = tostring(key) end
  table.sort(keys)
  return concat(keys, ", ")
end

-- A table that answers only the keys it holds: reading any other key, or
-- adding one, raises an error that names the table and its keys. It stays a
-- plain table, so pairs lists its entries under both engines.
local function strict(t, what)
  return setmetatable(t, {
    __index = function(_, key)
      error(format("%s has no entry %s (it has %s)", what, format("%q", tostring(key)), sortedKeys(t)), 2)
    end,
    __newindex = function(_, key)
      error(format("%s is read-only (tried to set %s)", what, format("%q", tostring(key))), 2)
    end,
  })
end

---The names of one enumeration, by their short form: `E.PersonaState.Away`
---is `"k_EPersonaStateAway"`. A key that is not one of them is an error.
---@class quillfenlib.PersonaState
---@field Offline "k_EPersonaStateOffline"
---@field Online "k_EPersonaStateOnline"
---@field Busy "k_EPersonaStateBusy"
---@field Away "k_EPersonaStateAway"
---@field Snooze "k_EPersonaStateSnooze"
---@field Max "k_EPersonaStateMax"

---@class quillfenlib.FriendRelationship
---@field None "k_EFriendRelationshipNone"
---@field Blocked "k_EFriendRelationshipBlocked"
---@field RequestRecipient "k_EFriendRelationshipRequestRecipient" they sent you a request
---@field Friend "k_EFriendRelationshipFriend"
---@field RequestInitiator "k_EFriendRelationshipRequestInitiator" you sent them a request
---@field Ignored "k_EFriendRelationshipIgnored"
---@field IgnoredFriend "k_EFriendRelationshipIgnoredFriend"

---@class quillfenlib.ChatEntryType
---@field ChatMsg "k_EChatEntryTypeChatMsg"
---@field Typing "k_EChatEntryTypeTyping"
---@field InviteGame "k_EChatEntryTypeInviteGame"
---@field Emote "k_EChatEntryTypeEmote"
---@field LobbyGameStart "k_EChatEntryTypeLobbyGameStart"

---@class quillfenlib.AccountType
---@field Invalid "k_EAccountTypeInvalid"
---@field Individual "k_EAccountTypeIndividual"
---@field Multiseat "k_EAccountTypeMultiseat"
---@field GameServer "k_EAccountTypeGameServer"
---@field AnonGameServer "k_EAccountTypeAnonGameServer"
---@field Pending "k_EAccountTypePending"
---@field ContentServer "k_EAccountTypeContentServer"
---@field Clan "k_EAccountTypeClan"
---@field Chat "k_EAccountTypeChat"
---@field P2PSuperSeeder "k_EAccountTypeP2PSuperSeeder"
---@field AnonUser "k_EAccountTypeAnonUser"
---@field Max "k_EAccountTypeMax"

---@class quillfenlib.Universe
---@field Invalid "k_EUniverseInvalid"
---@field Public "k_EUniversePublic"
---@field Beta "k_EUniverseBeta"
---@field Internal "k_EUniverseInternal"
---@field Dev "k_EUniverseDev"
---@field RC "k_EUniverseRC"
---@field Max "k_EUniverseMax"

---@class quillfenlib.PersonaChange
---@field Name "k_EPersonaChangeName"
---@field Status "k_EPersonaChangeStatus"
---@field ComeOnline "k_EPersonaChangeComeOnline"
---@field GoneOffline "k_EPersonaChangeGoneOffline"
---@field GamePlayed "k_EPersonaChangeGamePlayed"
---@field GameServer "k_EPersonaChangeGameServer"
---@field Avatar "k_EPersonaChangeAvatar"
---@field JoinedSource "k_EPersonaChangeJoinedSource"
---@field LeftSource "k_EPersonaChangeLeftSource"
---@field RelationshipChanged "k_EPersonaChangeRelationshipChanged"
---@field NameFirstSet "k_EPersonaChangeNameFirstSet"

---The enumerations of docs/api.md, each a table of its names. Reading a key
---that is not there (`E.PersonaState.Awya`, `E.PersonaStat`) or adding one
---raises an error.
---@class quillfenlib.E
---@field PersonaState quillfenlib.PersonaState
---@field FriendRelationship quillfenlib.FriendRelationship
---@field ChatEntryType quillfenlib.ChatEntryType
---@field AccountType quillfenlib.AccountType
---@field Universe quillfenlib.Universe
---@field PersonaChange quillfenlib.PersonaChange

local valueOfName = {}  -- "k_EPersonaStateAway" -> 3, for every enumeration
local E = {}
for enumeration, definition in pairs(enumerations) do
  local names = {}
  for short, value in pairs(definition.values) do
    local name = definition.prefix .. short
    names[short] = name
    valueOfName[name] = value
  end
  E[enumeration] = strict(names, "quillfenlib.E." .. enumeration)
end

---@type quillfenlib.E
Q.E = strict(E, "quillfenlib.E")

---The module's eight events, by their names after "Quillfen":
---`Event.FriendStatusChanged` is `"QuillfenFriendStatusChanged"`, for
---`hook.Add`. A key that is not one of them is an error.
---@class quillfenlib.Event
---@field GameOverlayToggled "QuillfenGameOverlayToggled"
---@field FriendNameChanged "QuillfenFriendNameChanged"
---@field FriendRelationshipChanged "QuillfenFriendRelationshipChanged"
---@field FriendAvatarChanged "QuillfenFriendAvatarChanged"
---@field FriendStatusChanged "QuillfenFriendStatusChanged"
---@field FriendGameLaunched "QuillfenFriendGameLaunched"
---@field FriendGameClosed "QuillfenFriendGameClosed"
---@field FriendServerStatusChanged "QuillfenFriendServerStatusChanged"
local events = {}
for _, short in ipairs({ "GameOverlayToggled", "FriendNameChanged", "FriendRelationshipChanged",
  "FriendAvatarChanged", "FriendStatusChanged", "FriendGameLaunched", "FriendGameClosed",
  "FriendServerStatusChanged" }) do
  events[short] = "Quillfen" .. short
end

---@type quillfenlib.Event
Q.Event = strict(events, "quillfenlib.Event")

---The number of an enumeration name, as in docs/api.md: `valueOf("k_EAccountTypeClan")`
---is 7. nil for anything that is not a name (`""` included).
---@param name string
---@return integer?
function Q.valueOf(name)
  return valueOfName[name]
end

-- ---------------------------------------------------------------- identifiers

local steamIDMeta  -- the metatable of the module's CSteamID values, once known

---Whether `value` is one of the module's CSteamID values.
---@param value any
---@return boolean
function Q.isCSteamID(value)
  if type(value) ~= "userdata" then return false end
  if steamIDMeta == nil then
    if type(quillfen) ~= "table" or type(quillfen.LocalCSteamID) ~= "function" then return false end
    steamIDMeta = getmetatable(quillfen.LocalCSteamID())
  end
  return getmetatable(value) == steamIDMeta
end

local function checkSteamID(id, name)
  if not Q.isCSteamID(id) then
    error(format("bad argument #1 to '%s' (CSteamID expected, got %s)", name, type(id)), 3)
  end
end

-- The universe, type, instance and account number of an identifier. Type and
-- universe come from their names; a type or universe without a name (the
-- module answers "") is taken from AccountID64 instead: that double lies
-- within 2^12 of the identifier, whose low 52 bits (instance and account)
-- are known exactly, so the rounded quotient by 2^52 is its top 12 bits.
local function partsOf(id)
  local account, instance = id:AccountID(), id:AccountInstance()
  local accountType = valueOfName[id:AccountType()]
  local universe = valueOfName[id:AccountUniverse()]
  if accountType == nil or universe == nil then
    local top = floor((id:AccountID64() - (instance * TWO32 + account)) / TWO52 + 0.5)
    accountType, universe = top % 16, floor(top / 16)
  end
  return universe, accountType, instance, account
end

---The four fields of the identifier as numbers: universe (0 to 255), account
---type (0 to 15), instance (0 to 1048575) and account number (0 to 4294967295).
---@param id CSteamID
---@return integer universe
---@return integer accountType
---@return integer instance
---@return integer accountID
function Q.steamIDParts(id)
  checkSteamID(id, "steamIDParts")
  return partsOf(id)
end

-- The decimal text of high * 2^32 + low (each 0 to 2^32 - 1), exactly. The
-- value is fed in 16 bits at a time into base-10^7 limbs (least significant
-- first), so no product or carry reaches 2^53.
local function decimal64(high, low)
  local limbs = { 0 }
  local pieces = { floor(high / TWO16), high % TWO16, floor(low / TWO16), low % TWO16 }
  for _, piece in ipairs(pieces) do
    local carry = piece
    for i = 1, #limbs do
      local v = limbs[i] * TWO16 + carry
      limbs[i] = v % 10000000
      carry = floor(v / 10000000)
    end
    if carry > 0 then limbs[#limbs + 1] = carry end
  end
  local out = { whole(limbs[#limbs]) }
  for i = #limbs - 1, 1, -1 do
    local digits = whole(limbs[i])
    out[#out + 1] = ("0"):rep(7 - #digits) .. digits
  end
  return concat(out)
end

---The whole 64-bit identifier as decimal text, exactly
---("76561197960287930"), unlike `id:AccountID64()`, which rounds. Two
---accounts are the same exactly when their texts are equal: a good table key.
---@param id CSteamID
---@return string
function Q.steamID64(id)
  checkSteamID(id, "steamID64")
  local universe, accountType, instance, account = partsOf(id)
  return decimal64(universe * TWO24 + accountType * TWO20 + instance, account)
end

---The "STEAM_X:Y:Z" form of an individual account: X the universe (0 for the
---public universe, as most games print it), Y the lowest bit of the account
---number, Z the rest of it. nil and a reason for any other account type.
---@param id CSteamID
---@return string? text
---@return string? reason
function Q.steam2(id)
  checkSteamID(id, "steam2")
  local universe, accountType, _, account = partsOf(id)
  if accountType ~= 1 then
    return nil, "not an individual account"
  end
  if universe == 1 then universe = 0 end
  return "STEAM_" .. whole(universe) .. ":" .. whole(account % 2) .. ":" .. whole(floor(account / 2))
end

-- The letter of each account type in the bracket form; 9 (P2P super seeder)
-- and 11 to 15 have none.
local typeLetters = {
  [0] = "I", [1] = "U", [2] = "M", [3] = "G", [4] = "A", [5] = "P",
  [6] = "C", [7] = "g", [8] = "T", [10] = "a",
}
local CHAT_CLAN = 0x80000   -- the instance bit of a group's chat room
local CHAT_LOBBY = 0x40000  -- the instance bit of a lobby

---The "[L:U:N]" form: L a letter for the account type (U individual, g group,
---G game server, A anonymous game server, M multiseat, P pending, C content
---server, a anonymous user, I invalid; for a chat T, c a group's chat, L a
---lobby), U the universe, N the account number. The instance follows as
---":I" when it is not the usual one (1 for an individual, the chat bit of the
---letter for a chat, 0 otherwise), so the text names the identifier whole.
---nil and a reason for a type without a letter.
---@param id CSteamID
---@return string? text
---@return string? reason
function Q.steam3(id)
  checkSteamID(id, "steam3")
  local universe, accountType, instance, account = partsOf(id)
  local letter = typeLetters[accountType]
  if letter == nil then
    return nil, "no letter for account type " .. whole(accountType)
  end
  local usual = 0
  if accountType == 1 then
    usual = 1
  elseif accountType == 8 then
    if floor(instance / CHAT_CLAN) % 2 == 1 then
      letter, usual = "c", CHAT_CLAN
    elseif floor(instance / CHAT_LOBBY) % 2 == 1 then
      letter, usual = "L", CHAT_LOBBY
    end
  end
  if instance == usual then
    return "[" .. letter .. ":" .. whole(universe) .. ":" .. whole(account) .. "]"
  end
  return "[" .. letter .. ":" .. whole(universe) .. ":" .. whole(account) .. ":" .. whole(instance) .. "]"
end

-- ---------------------------------------------------------------- presence

local OFFLINE = "k_EPersonaStateOffline"

-- The module's events about one account: any of them may come with a change
-- of persona state, since one change raises one event only (a name change
-- wins over a state change).
local personaEvents = {
  events.FriendNameChanged, events.FriendRelationshipChanged, events.FriendAvatarChanged,
  events.FriendStatusChanged, events.FriendGameLaunched, events.FriendGameClosed,
  events.FriendServerStatusChanged,
}

local watchCallbacks = { cameOnline = true, wentOffline = true }
local watchOptions = { every = true, flags = true }

---What `watch` calls. Each is optional, but at least one must be given.
---@class quillfenlib.WatchCallbacks
---@field cameOnline? fun(id: CSteamID, state: EPersonaState|"") a friend's state left offline
---@field wentOffline? fun(id: CSteamID) a friend's state became offline

---@class quillfenlib.WatchOptions
---@field every? integer frames ("Think" calls) between two looks at the list; default 30
---@field flags? QuillfenFriendFlags whose accounts to watch; default 0x04, regular friends

---A running presence watcher.
---@class quillfenlib.Watcher
---@field package callbacks quillfenlib.WatchCallbacks
---@field package flags number
---@field package every integer
---@field package ticks integer
---@field package states table<integer, string> AccountID() -> the state seen last
---@field package hookID string
---@field package stopped boolean
local Watcher = {}
Watcher.__index = Watcher

-- Takes the account's state `now`; calls back when it crossed between
-- offline and online since the last look. The state is kept before the call,
-- so an error in a callback neither repeats it nor loses the others' changes
-- (those are seen again on the next look).
local function update(watcher, id, now)
  local key = id:AccountID()
  local before = watcher.states[key]
  watcher.states[key] = now
  if before == nil then return end  -- first sight: nothing to compare with
  local wasOnline, isOnline = before ~= OFFLINE, now ~= OFFLINE
  if isOnline and not wasOnline then
    if watcher.callbacks.cameOnline then watcher.callbacks.cameOnline(id, now) end
  elseif wasOnline and not isOnline then
    if watcher.callbacks.wentOffline then watcher.callbacks.wentOffline(id) end
  end
end

---Looks at every watched account now, as the watcher does every `every`
---frames, and calls back for each that came online or went offline. An
---account that joined the list is only noted; one that left it is forgotten.
---Does nothing once the watcher is stopped.
function Watcher:poll()
  if self.stopped then return end
  local seen = {}
  for i = 0, quillfen.FriendCount(self.flags) - 1 do
    local id = quillfen.FriendByIndex(i, self.flags)
    if id then
      seen[id:AccountID()] = true
      update(self, id, id:AccountStatus())
    end
  end
  for key in pairs(self.states) do
    if not seen[key] then self.states[key] = nil end
  end
end

---Removes the watcher's hooks: no callback is called after this. Stopping
---twice does nothing.
function Watcher:stop()
  if self.stopped then return end
  self.stopped = true
  hook.Remove("Think", self.hookID)
  for _, event in ipairs(personaEvents) do hook.Remove(event, self.hookID) end
end

---Watches the friends list and calls `callbacks.cameOnline(id, state)` when
---a friend's persona state leaves `"k_EPersonaStateOffline"` and
---`callbacks.wentOffline(id)` when it becomes that again. It hears the
---module's events about an account (at once) and looks at every friend's
---`AccountStatus()` every `options.every` frames, from a "Think" hook: a
---sign-in reported without the status bit raises no event. The
---states at the start are only noted. Unknown keys in `callbacks` or
---`options` are an error, so a misspelt callback never goes unnoticed.
---@param callbacks quillfenlib.WatchCallbacks
---@param options? quillfenlib.WatchOptions
---@return quillfenlib.Watcher
function Q.watch(callbacks, options)
  if type(callbacks) ~= "table" then
    error(format("bad argument #1 to 'watch' (table expected, got %s)", type(callbacks)), 2)
  end
  local given = false
  for key, fn in pairs(callbacks) do
    if not watchCallbacks[key] then
      error(format("watch: unknown callback %q (expected cameOnline or wentOffline)", tostring(key)), 2)
    end
    if type(fn) ~= "function" then
      error(format("watch: callback %s must be a function, got %s", key, type(fn)), 2)
    end
    given = true
  end
  if not given then error("watch: give cameOnline, wentOffline or both", 2) end

  options = options or {}
  if type(options) ~= "table" then
    error(format("bad argument #2 to 'watch' (table expected, got %s)", type(options)), 2)
  end
  for key in pairs(options) do
    if not watchOptions[key] then
      error(format("watch: unknown option %q (expected every or flags)", tostring(key)), 2)
    end
  end
  local every, flags = options.every or 30, options.flags or 0x04
  if type(every) ~= "number" or every < 1 or every ~= floor(every) then
    error("watch: option every must be a whole number of frames, 1 or more, got " .. tostring(every), 2)
  end
  if type(flags) ~= "number" then
    error("watch: option flags must be a number, got " .. type(flags), 2)
  end
  if type(quillfen) ~= "table" then error("watch: the quillfen module is not loaded", 2) end
  if type(hook) ~= "table" then error("watch: no hook library", 2) end

  local watcher = setmetatable({
    callbacks = { cameOnline = callbacks.cameOnline, wentOffline = callbacks.wentOffline },
    flags = flags, every = every, ticks = 0, states = {}, stopped = false,
  }, Watcher)
  -- A text identifier (some games' hook libraries treat a table as an object),
  -- unique while the watcher lives.
  watcher.hookID = "quillfenlib.watch " .. tostring(watcher):gsub("^table: ", "")

  watcher:poll()
  -- Both hooks return nothing: a value would stop the other functions of
  -- the hook, the module's own event pump among them.
  hook.Add("Think", watcher.hookID, function()
    watcher.ticks = watcher.ticks + 1
    if watcher.ticks >= watcher.every then
      watcher.ticks = 0
      watcher:poll()
    end
  end)
  local function heard(id)
    if not watcher.stopped and Q.isCSteamID(id) and id:IsFriend(watcher.flags) then
      update(watcher, id, id:AccountStatus())
    end
  end
  for _, event in ipairs(personaEvents) do hook.Add(event, watcher.hookID, heard) end
  return watcher
end

return Q
