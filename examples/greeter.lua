-- greeter.lua: says "Welcome back" to a friend who comes online.
--
--   quillfen-host --scenario examples/greeter.json examples/greeter.lua
--   quillfen-host --scenario examples/greeter.json --transcript - examples/greeter.lua
--
-- Remembers each friend's persona state, keyed by AccountID() (a CSteamID
-- itself is no table key: two values for one account are different keys).
-- When a friend's state changes from offline to online, it sends them a chat
-- message. Any other change (online to away, say) is only remembered.

local FRIENDS = 0x04
local OFFLINE = "k_EPersonaStateOffline"
local ONLINE = "k_EPersonaStateOnline"

local lastState = {}  -- AccountID() -> the state we saw last

for i = 0, quillfen.FriendCount(FRIENDS) - 1 do
  local friend = quillfen.FriendByIndex(i, FRIENDS)
  if friend then lastState[friend:AccountID()] = friend:AccountStatus() end
end

local greeted = 0

hook.Add("QuillfenFriendStatusChanged", "greeter", function(id)
  if not id:IsFriend(FRIENDS) then return end  -- strangers and the local user
  local key = id:AccountID()
  local before, now = lastState[key], id:AccountStatus()
  lastState[key] = now
  if now == ONLINE and before == OFFLINE then
    local name = id:FriendName()
    id:SendMessage("Welcome back, " .. name .. "!")
    greeted = greeted + 1
    print(string.format("[frame %d] %s came online: sent \"Welcome back, %s!\"", FrameNumber(), name, name))
  else
    print(string.format("[frame %d] %s is now %s: no greeting", FrameNumber(), id:FriendName(),
                        (now:gsub("^k_EPersonaState", ""))))
  end
end)

hook.Add("ShutDown", "greeter", function()
  print(string.format("greeter: %d friend%s greeted", greeted, greeted == 1 and "" or "s"))
end)

print(string.format("greeter: watching %d friends for %s", quillfen.FriendCount(FRIENDS), quillfen.GetName()))
