-- friends.lua: the local user's friends list, then every change as it happens.
--
--   quillfen-host examples/friends.lua                            (the demo world)
--   quillfen-host --scenario examples/friends.json examples/friends.lua
--
-- Prints who you are, your friends with their state and the game and server
-- they are on, your friend requests and groups; then adds a function for each
-- of the module's eight events and prints a line, with the frame number, for
-- every event that arrives.

local FRIENDS = 0x04            -- regular friends
local REQUESTS_FOR_YOU = 0x02   -- they asked you
local REQUESTS_YOU_SENT = 0x80  -- you asked them

-- "k_EPersonaStateSnooze" -> "Snooze", "k_EFriendRelationshipFriend" -> "Friend"
local function short(name, prefix)
  if name == "" then return "(unknown)" end
  return (name:gsub("^" .. prefix, ""))
end

local function state(id) return short(id:AccountStatus(), "k_EPersonaState") end
local function relationship(id) return short(id:FriendRelationship(), "k_EFriendRelationship") end

-- The game an account plays and the server it is on, as one text.
local function game(id)
  local info = id:GameInfo()
  local app = info:AppInfo()
  if not app:IsValid() then return "not in a game" end
  local what = "app " .. app:AppID()
  if app:IsMod() then what = "mod " .. app:ModID() .. " of app " .. app:AppID() end
  if info:ServerIP() == "0.0.0.0" then return what .. ", no server" end
  return what .. " on " .. info:ServerIP() .. ":" .. info:ServerPort()
end

-- The accounts whose relationship is in `flags`, in Steam's order.
local function list(flags)
  local ids = {}
  for i = 0, quillfen.FriendCount(flags) - 1 do
    local id = quillfen.FriendByIndex(i, flags)
    if id then ids[#ids + 1] = id end
  end
  return ids
end

local function names(ids)
  local t = {}
  for i, id in ipairs(ids) do t[i] = id:FriendName() end
  return #t > 0 and table.concat(t, ", ") or "none"
end

-- Who we are.
local me = quillfen.LocalCSteamID()
if me:AccountID() == 0 then
  print("Steam is not available: no friends list to show.")
end
print(string.format("Signed in as %s (%s)", quillfen.GetName(),
                    short(quillfen.GetStatus(), "k_EPersonaState")))
print()

-- The friends list.
local friends = list(FRIENDS)
print(string.format("Friends (%d):", #friends))
for _, friend in ipairs(friends) do
  print(string.format("  %-20s %-8s %s", friend:FriendName(), state(friend), game(friend)))
end
print()
print("Friend requests for you: " .. names(list(REQUESTS_FOR_YOU)))
print("Friend requests you sent: " .. names(list(REQUESTS_YOU_SENT)))

local groups = {}
for i = 0, quillfen.GroupCount() - 1 do
  local group = quillfen.GroupByIndex(i)
  if group then
    groups[#groups + 1] = string.format("%s (%d members)", group:GroupName(), group:GroupMemberCount())
  end
end
print("Groups: " .. (#groups > 0 and table.concat(groups, ", ") or "none"))
print()

-- The events. Each prints one line: the frame, the event's name, what changed.
local seen = 0

local function report(event, text)
  seen = seen + 1
  print(string.format("[frame %2d] %-34s %s", FrameNumber(), event, text))
end

-- Who an event is about: the account's name, or "you" for the local user.
local function who(id)
  if id == me then return "you (" .. id:FriendName() .. ")" end
  local name = id:FriendName()
  return name ~= "" and name or "an unknown account"
end

local handlers = {
  QuillfenGameOverlayToggled = function(active)
    return active and "the Steam overlay opened" or "the Steam overlay closed"
  end,
  QuillfenFriendNameChanged = function(id)
    local before = id:FriendNameHistory(0)
    if before ~= "" and before ~= id:FriendName() then return before .. " is now called " .. id:FriendName() end
    return who(id) .. " has a new name"
  end,
  QuillfenFriendRelationshipChanged = function(id)
    return who(id) .. ": relationship is now " .. relationship(id)
  end,
  QuillfenFriendAvatarChanged = function(id)
    return who(id) .. " has a new avatar"
  end,
  QuillfenFriendStatusChanged = function(id)
    return who(id) .. " is now " .. state(id)
  end,
  QuillfenFriendGameLaunched = function(id)
    return who(id) .. " started playing: " .. game(id)
  end,
  QuillfenFriendGameClosed = function(id)
    return who(id) .. " stopped playing"
  end,
  QuillfenFriendServerStatusChanged = function(id)
    return who(id) .. " moved: " .. game(id)
  end,
}

for event, describe in pairs(handlers) do
  hook.Add(event, "friends.lua", function(value)
    report(event, describe(value))
  end)
end

print("Watching for changes...")

hook.Add("ShutDown", "friends.lua", function()
  print()
  print(string.format("%d event%s over %d frames.", seen, seen == 1 and "" or "s", FrameNumber()))
end)
