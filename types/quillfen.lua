---@meta quillfen

-- Annotations for the Lua language server (LuaLS): the global `quillfen`, the
-- classes CSteamID, CGameInfo and CAppInfo, the enumeration names, the events
-- raised through `hook`, and what quillfen-host adds (`FrameNumber`, `hook`).
-- Add this folder to `workspace.library`. This file is never run: it only
-- describes what the module and the host provide. See docs/api.md. The
-- world-control library of quillfen-host, require("quillfen.world"), is
-- described in quillfen_world.lua beside it.

-- ---------------------------------------------------------------- enumerations

---A persona state, as `GetStatus`, `AccountStatus` answer and `SetStatus` takes.
---@alias EPersonaState
---| "k_EPersonaStateOffline" # 0
---| "k_EPersonaStateOnline" # 1
---| "k_EPersonaStateBusy" # 2
---| "k_EPersonaStateAway" # 3
---| "k_EPersonaStateSnooze" # 4
---| "k_EPersonaStateMax" # 5

---An account's relationship to the local user, as `FriendRelationship` answers.
---@alias EFriendRelationship
---| "k_EFriendRelationshipNone" # 0
---| "k_EFriendRelationshipBlocked" # 1
---| "k_EFriendRelationshipRequestRecipient" # 2: they sent you a request
---| "k_EFriendRelationshipFriend" # 3
---| "k_EFriendRelationshipRequestInitiator" # 4: you sent them a request
---| "k_EFriendRelationshipIgnored" # 5
---| "k_EFriendRelationshipIgnoredFriend" # 6

---A chat entry type, as `SendMessage` takes.
---@alias EChatEntryType
---| "k_EChatEntryTypeChatMsg" # 1: an ordinary message (the default)
---| "k_EChatEntryTypeTyping" # 2
---| "k_EChatEntryTypeInviteGame" # 3
---| "k_EChatEntryTypeEmote" # 4
---| "k_EChatEntryTypeLobbyGameStart" # 5

---An account type, as `AccountType` answers.
---@alias EAccountType
---| "k_EAccountTypeInvalid" # 0
---| "k_EAccountTypeIndividual" # 1: a person
---| "k_EAccountTypeMultiseat" # 2
---| "k_EAccountTypeGameServer" # 3
---| "k_EAccountTypeAnonGameServer" # 4
---| "k_EAccountTypePending" # 5
---| "k_EAccountTypeContentServer" # 6
---| "k_EAccountTypeClan" # 7: a group
---| "k_EAccountTypeChat" # 8
---| "k_EAccountTypeP2PSuperSeeder" # 9
---| "k_EAccountTypeAnonUser" # 10
---| "k_EAccountTypeMax" # 11

---A universe, as `AccountUniverse` answers.
---@alias EUniverse
---| "k_EUniverseInvalid" # 0
---| "k_EUniversePublic" # 1
---| "k_EUniverseBeta" # 2
---| "k_EUniverseInternal" # 3
---| "k_EUniverseDev" # 4
---| "k_EUniverseRC" # 5
---| "k_EUniverseMax" # 6

---The bits of a persona change. Scripts never receive these from the module:
---they decide which event is raised (scenario files use them).
---@alias EPersonaChange
---| "k_EPersonaChangeName" # 0x1: QuillfenFriendNameChanged
---| "k_EPersonaChangeStatus" # 0x2: QuillfenFriendStatusChanged
---| "k_EPersonaChangeComeOnline" # 0x4: no event (with Status: QuillfenFriendStatusChanged)
---| "k_EPersonaChangeGoneOffline" # 0x8: no event (with Status: QuillfenFriendStatusChanged)
---| "k_EPersonaChangeGamePlayed" # 0x10: QuillfenFriendGameLaunched / QuillfenFriendGameClosed
---| "k_EPersonaChangeGameServer" # 0x20: QuillfenFriendServerStatusChanged
---| "k_EPersonaChangeAvatar" # 0x40: QuillfenFriendAvatarChanged
---| "k_EPersonaChangeJoinedSource" # 0x80: no event
---| "k_EPersonaChangeLeftSource" # 0x100: no event
---| "k_EPersonaChangeRelationshipChanged" # 0x200: QuillfenFriendRelationshipChanged
---| "k_EPersonaChangeNameFirstSet" # 0x400: no event

---A sum of friend flags: 0x01 blocked, 0x02 friendship requested (they sent
---you a request), 0x04 immediate (regular friends), 0x80 requesting friendship
---(you sent them one), 0x200 ignored, 0x400 ignored friend, 0xFFFF all.
---@alias QuillfenFriendFlags integer

---A dialog of the Steam overlay; any text Steam knows is accepted.
---@alias QuillfenOverlayDialog
---| "Friends"
---| "Community"
---| "Players"
---| "Settings"
---| "OfficialGameGroup"
---| "Stats"
---| "Achievements"
---| string

---The events the module raises through `hook.Call(eventName, nil, value)`.
---@alias QuillfenEvent
---| "QuillfenGameOverlayToggled" # the overlay opened or closed: fn(active: boolean)
---| "QuillfenFriendNameChanged" # fn(id: CSteamID)
---| "QuillfenFriendRelationshipChanged" # fn(id: CSteamID)
---| "QuillfenFriendAvatarChanged" # fn(id: CSteamID)
---| "QuillfenFriendStatusChanged" # fn(id: CSteamID)
---| "QuillfenFriendGameLaunched" # the account now plays a game: fn(id: CSteamID)
---| "QuillfenFriendGameClosed" # the account now plays none: fn(id: CSteamID)
---| "QuillfenFriendServerStatusChanged" # the account's server changed: fn(id: CSteamID)

---Hook names with a meaning of their own, and the module's events.
---@alias QuillfenHookName
---| QuillfenEvent
---| "Think" # once per frame, no arguments
---| "ShutDown" # once, after the last frame

-- ---------------------------------------------------------------- CSteamID

---An account or a group: one 64-bit Steam identifier. Made only by the module.
---Two values for the same identifier compare equal with `==` (the metatable's
---`__eq`); comparing with anything else is false. They are different Lua values,
---so key tables by `AccountID()`, not by the value itself. tostring shows "userdata: 0x...".
---@class CSteamID
local CSteamID = {}

---The account number, 0 to 4294967295: unique among individual accounts.
---@return integer
function CSteamID:AccountID() end

---The whole identifier as a Lua number. Exact only below 2^53, so individual
---accounts may round (76561197960287930 gives 76561197960287936): never use it to
---tell accounts apart.
---@return number
function CSteamID:AccountID64() end

---The instance, 0 to 1048575 (1 for a person, 0 for a group).
---@return integer
function CSteamID:AccountInstance() end

---The account type's name; "" for a type without one.
---@return EAccountType|""
function CSteamID:AccountType() end

---The universe's name; "" for a universe without one.
---@return EUniverse|""
function CSteamID:AccountUniverse() end

---The account's persona state; "" for a state without a name.
---@return EPersonaState|""
function CSteamID:AccountStatus() end

---The account's relationship to the local user; "" for a relationship
---without a name.
---@return EFriendRelationship|""
function CSteamID:FriendRelationship() end

---The account's display name; "" when Steam does not know it.
---@return string
function CSteamID:FriendName() end

---An earlier display name, by index from 0; "" past the last one.
---@param index integer
---@return string
function CSteamID:FriendNameHistory(index) end

---The group's name; "" for what is not a known group.
---@return string
function CSteamID:GroupName() end

---How many members the group has.
---@return integer
function CSteamID:GroupMemberCount() end

---A member of the group, by index from 0; nil past the end.
---@param index integer
---@return CSteamID?
function CSteamID:GroupMemberByIndex(index) end

---Sends a chat entry to the account. An entryType that is not one of the names
---raises "bad argument #2 to 'SendMessage' (invalid option '...')".
---@param text string
---@param entryType? EChatEntryType defaults to "k_EChatEntryTypeChatMsg"
function CSteamID:SendMessage(text, entryType) end

---Sends the account a friend request.
function CSteamID:AddFriend() end

---Removes the account from the friends list, or withdraws a request.
function CSteamID:RemoveFriend() end

---Invites the receiver (a friend) into `group`.
---@param group CSteamID
function CSteamID:InviteToGroup(group) end

---Whether the receiver is a member of `group`.
---@param group CSteamID
---@return boolean
function CSteamID:IsInGroup(group) end

---Whether the account's relationship is in `flags`.
---@param flags QuillfenFriendFlags
---@return boolean
function CSteamID:IsFriend(flags) end

---The game the account plays now and its server; for an account that plays
---nothing, "0.0.0.0", ports 0 and an all-zero CAppInfo (IsValid false).
---@return CGameInfo
function CSteamID:GameInfo() end

-- ---------------------------------------------------------------- CGameInfo

---What `CSteamID:GameInfo()` saw when it was called: the game and its server.
---@class CGameInfo
local CGameInfo = {}

---The game identifier, a new value on every call.
---@return CAppInfo
function CGameInfo:AppInfo() end

---The server's IPv4 address as dotted text; "0.0.0.0" for none.
---@return string
function CGameInfo:ServerIP() end

---The server's game port, 0 to 65535.
---@return integer
function CGameInfo:ServerPort() end

---The server's query port, 0 to 65535.
---@return integer
function CGameInfo:QueryPort() end

-- ---------------------------------------------------------------- CAppInfo

---A game identifier: application number, kind and mod number.
---@class CAppInfo
local CAppInfo = {}

---The application number, 0 to 16777215.
---@return integer
function CAppInfo:AppID() end

---The mod number, 0 to 4294967295.
---@return integer
function CAppInfo:ModID() end

---Whether the identifier names a game. Test this, not IsSteamApp, to know
---whether an account plays: the all-zero identifier is of the Steam app kind.
---@return boolean
function CAppInfo:IsValid() end

---The kind is 1: a mod.
---@return boolean
function CAppInfo:IsMod() end

---The kind is 0: a Steam application.
---@return boolean
function CAppInfo:IsSteamApp() end

---The kind is 3: a P2P file.
---@return boolean
function CAppInfo:IsP2PFile() end

---The kind is 2: a shortcut to a non-Steam game.
---@return boolean
function CAppInfo:IsShortcut() end

-- ---------------------------------------------------------------- quillfen

---The local Steam user and the user's lists. Indexes count from 0.
---@class quillfen
quillfen = {}

---The local user; an identifier of 0 when Steam could not tell.
---@return CSteamID
function quillfen.LocalCSteamID() end

---How many accounts have a relationship in `flags`.
---@param flags QuillfenFriendFlags
---@return integer
function quillfen.FriendCount(flags) end

---The index-th account (from 0) among those FriendCount(flags) counts; nil past the end.
---@param index integer
---@param flags QuillfenFriendFlags
---@return CSteamID?
function quillfen.FriendByIndex(index, flags) end

---How many groups the local user is in.
---@return integer
function quillfen.GroupCount() end

---The index-th group (from 0); nil past the end. A value that is not a number
---(or a numeric text) is taken as 0.
---@param index integer
---@return CSteamID?
function quillfen.GroupByIndex(index) end

---Opens the Steam overlay on a dialog.
---@param dialog QuillfenOverlayDialog
function quillfen.ActivateGameOverlay(dialog) end

---Sends a friend request to the account with this account (login) name.
---@param accountName string
function quillfen.AddFriendByName(accountName) end

---Changes the local user's display name.
---@param name string
function quillfen.SetName(name) end

---The local user's display name.
---@return string
function quillfen.GetName() end

---Changes the local user's persona state; a text that is not a state name does nothing.
---@param state EPersonaState
function quillfen.SetStatus(state) end

---The local user's persona state; "" for a state without a name.
---@return EPersonaState|""
function quillfen.GetStatus() end

-- ---------------------------------------------------------------- quillfen-host

---The number of the frame being run, from 1; 0 while the script itself runs.
---quillfen-host only.
---@return integer
function FrameNumber() end

---The game's hook library: functions added under a name run when it is called.
---@class hook
hook = {}

---@param eventName "QuillfenGameOverlayToggled"
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn fun(active: boolean) return nothing
function hook.Add(eventName, identifier, fn) end

---@param eventName "QuillfenFriendNameChanged"
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn fun(id: CSteamID) return nothing
function hook.Add(eventName, identifier, fn) end

---@param eventName "QuillfenFriendRelationshipChanged"
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn fun(id: CSteamID) return nothing
function hook.Add(eventName, identifier, fn) end

---@param eventName "QuillfenFriendAvatarChanged"
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn fun(id: CSteamID) return nothing
function hook.Add(eventName, identifier, fn) end

---@param eventName "QuillfenFriendStatusChanged"
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn fun(id: CSteamID) return nothing
function hook.Add(eventName, identifier, fn) end

---@param eventName "QuillfenFriendGameLaunched"
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn fun(id: CSteamID) return nothing
function hook.Add(eventName, identifier, fn) end

---@param eventName "QuillfenFriendGameClosed"
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn fun(id: CSteamID) return nothing
function hook.Add(eventName, identifier, fn) end

---@param eventName "QuillfenFriendServerStatusChanged"
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn fun(id: CSteamID) return nothing
function hook.Add(eventName, identifier, fn) end

---@param eventName "Think"|"ShutDown"
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn fun() return nothing
function hook.Add(eventName, identifier, fn) end

---@param eventName string
---@param identifier any names the entry; adding again with it replaces the entry's function in its place
---@param fn function the first non-nil result ends a hook.Call
function hook.Add(eventName, identifier, fn) end

---Removes an entry; an unknown one is ignored.
---@param eventName QuillfenHookName|string
---@param identifier any
function hook.Remove(eventName, identifier) end

---Calls the functions added under eventName with `...`, in the order their
---entries were added, until one returns a non-nil value, and answers that;
---else gm[eventName](gm, ...) when gm has it.
---@param eventName QuillfenHookName|string
---@param gm table?
---@param ... any
---@return any ...
function hook.Call(eventName, gm, ...) end

---hook.Call(eventName, GAMEMODE, ...).
---@param eventName QuillfenHookName|string
---@param ... any
---@return any ...
function hook.Run(eventName, ...) end

---Every entry: event name -> { identifier -> fn }. Change it with Add and Remove.
---@return table<string, table<any, function>>
function hook.GetTable() end
