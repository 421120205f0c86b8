-- party.lua: keeps a group as the party and invites every friend who comes
-- online into it, once, with a chat line; the overlay shows the roster.
--
--   quillfen-host --scenario examples/party/party.json examples/party/party.lua
--   cd examples/party && quillfen-host --scenario party.json /usr/bin/busted
--
-- As a script it starts on the local user's first group. Required as a
-- module (require("party"), as its busted tests do) it only returns its
-- table: party.start(group) and party.stop() hook it in and out.

local FRIENDS = 0x04
local ONLINE = "k_EPersonaStateOnline"

local party = {
  group = nil,    -- the party's group (a CSteamID) while started
  invited = {},   -- AccountID() -> true for each friend invited
  roster = nil,   -- the members' names the overlay showed last
}

-- The members' names, in the group's order.
function party.members()
  local names = {}
  for i = 0, party.group:GroupMemberCount() - 1 do
    local member = party.group:GroupMemberByIndex(i)
    if member then names[#names + 1] = member:FriendName() end
  end
  return names
end

-- A friend who is now online and neither in the party nor invited gets an
-- invitation and a chat line.
function party.onStatus(id)
  if not id:IsFriend(FRIENDS) or id:AccountStatus() ~= ONLINE then return end
  if id:IsInGroup(party.group) or party.invited[id:AccountID()] then return end
  party.invited[id:AccountID()] = true
  id:InviteToGroup(party.group)
  id:SendMessage("Join the party in " .. party.group:GroupName() .. "!")
end

function party.onOverlay(open)
  if not open then return end
  party.roster = party.members()
  print("party: " .. table.concat(party.roster, ", "))
end

function party.start(group)
  party.group, party.invited, party.roster = group, {}, nil
  hook.Add("QuillfenFriendStatusChanged", "party", party.onStatus)
  hook.Add("QuillfenGameOverlayToggled", "party", party.onOverlay)
end

function party.stop()
  hook.Remove("QuillfenFriendStatusChanged", "party")
  hook.Remove("QuillfenGameOverlayToggled", "party")
  party.group = nil
end

-- Run as a script (not required): start on the first group.
if not (...) or (...) ~= "party" then
  local group = quillfen.GroupByIndex(0)
  if group then party.start(group) else print("party: the local user has no group") end
end

return party
