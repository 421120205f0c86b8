---@meta quillfen.world

-- Annotations for the Lua language server (LuaLS): the world-control library
-- of quillfen-host, `local world = require("quillfen.world")`. Only
-- quillfen-host has it, and only against its simulated client; a game never
-- does. This file is never run. See docs/testing.md.

---An identifier the library takes: a CSteamID, or its 64-bit value as decimal
---text ("76561197960265731"), or as a number below 2^53.
---@alias WorldId CSteamID|string|integer

---What `SetAccount` changes; an absent field stays as it is.
---@class WorldAccountFields
---@field name string? the new name; the old one becomes FriendNameHistory(0)
---@field state EPersonaState|integer?
---@field relationship EFriendRelationship|integer? not for the local user
---@field game WorldGame|false? the game played now; false: none

---A game, as the scenario format has it.
---@class WorldGame
---@field appID integer?
---@field kind integer?
---@field modID integer?
---@field gameid string?
---@field ip string|integer? dotted text or the 32-bit number
---@field port integer?
---@field queryPort integer?

---What `SetGroup` changes: applied in the order name, members, join, leave.
---@class WorldGroupFields
---@field name string?
---@field members WorldId[]? the whole new list
---@field join WorldId[]? added at the end, unless listed already
---@field leave WorldId[]? removed

---One line of the transcript: an operation the module made on the client.
---@class WorldTranscriptLine
---@field frame integer
---@field interface string "SteamFriends005", "exports", ...
---@field op string the operation, as in docs/scenarios.md
---@field args any[] identifiers as decimal text
---@field result any?
---@field callbackId integer?
---@field data string? hex
---@field slot integer? a slot the module has no use for

---@class quillfen.world
local world = {}

---Runs n frames now (1 when absent, at most 100000), each in every Lua
---state: the timeline's entries, then Think, so events are raised. Not from
---a hook (a frame is under way there). When a hook raised an error in those
---frames, raises after the last of them, naming the first (its frame, hook
---and message) and how many there were.
---@param n integer?
---@return integer frame the frame number after them
function world.RunFrames(n) end

---Stops the frames the console runs in real time (its prompt says
---"paused"); RunFrames still runs frames.
function world.Pause() end

---Starts the console's frames again.
function world.Resume() end

---@return boolean
function world.IsPaused() end

---Changes an account (or the local user) now, as a timeline entry's `set`
---does: silently, with no event.
---@param id WorldId
---@param fields WorldAccountFields
function world.SetAccount(id, fields) end

---Changes one of the local user's groups now, silently.
---@param id WorldId
---@param fields WorldGroupFields
function world.SetGroup(id, fields) end

---Queues a persona change of `id` with these change bits: a list of names
---or numbers (both in one list too), or one number of bits. The module
---raises the event they select on a coming frame.
---@param id WorldId
---@param changes (EPersonaChange|integer)[]|integer
function world.PersonaChange(id, changes) end

---Queues an overlay change: QuillfenGameOverlayToggled on a coming frame.
---@param active boolean
function world.Overlay(active) end

---Queues any callback by its number, with these bytes as its data.
---@param callbackId integer
---@param data string?
function world.Callback(callbackId, data) end

---Makes a timeline entry (the scenario format's, without `frame`) happen now.
---@param entry table
function world.Apply(entry) end

---Where the transcript stands now: the number of its next line.
---@return integer mark
function world.Mark() end

---The transcript's lines since `mark`, or, when absent, every line kept since
---the world's start or the last Load (at least the last 100000). Raises for a
---mark from before the last Load, from the future, or whose lines fell off.
---@param mark integer?
---@return WorldTranscriptLine[]
function world.Transcript(mark) end

---The lines of `Transcript(mark)` whose `op` is `op` ("inviteToGroup",
---"sendMessage", ...), in order. Refuses a mark as Transcript does.
---@param op string
---@param mark integer?
---@return WorldTranscriptLine[]
function world.Calls(op, mark) end

---@class WorldLoadOptions
---@field timeline boolean? false: leave the world's timeline out, so the world holds still

---Replaces the whole world with a scenario file's (`world` a path) or a
---table's (the scenario format as Lua values), at frame 0, with an empty
---transcript.
---@param world string|table
---@param options WorldLoadOptions?
function world.Load(world, options) end

return world
