-- quillfenlib.E and quillfenlib.valueOf: the enumerations of docs/api.md
-- (whose tables a test of their own checks against the module), name for
-- name and value for value, and tables that refuse a misspelt key.
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "./"
local check = dofile(here .. "check.lua")
check.setup(here)
local Q = require("quillfenlib")

-- Every "### EName" table of the reference's "Enumeration names": the
-- "k_E..." names and their values.
local documented = {}
local section, current
for line in io.lines(here .. "../../docs/api.md") do
  local heading = line:match("^### E(%w+)%s*$")
  if line:match("^## ") then
    section, current = line, nil
  elseif heading and section == "## Enumeration names" then
    current = {}
    documented[heading] = current
  elseif line:match("^#") then
    current = nil
  elseif current then
    local name, value = line:match("^| `(k_E%w+)` | (%d+)")
    if name then current[name] = tonumber(value) end
  end
end
check.list(check.keys(documented), check.keys(Q.E), "the enumerations of docs/api.md and of quillfenlib.E")

for enumeration, values in pairs(documented) do
  local names, expected = {}, {}
  for name, value in pairs(values) do
    expected[#expected + 1] = name .. " = " .. value
  end
  for short, name in pairs(Q.E[enumeration]) do
    check.eq(name:sub(-#short), short, "the short name of " .. name)
    names[#names + 1] = name .. " = " .. tostring(Q.valueOf(name))
  end
  table.sort(names)
  table.sort(expected)
  check.list(names, expected, "E." .. enumeration .. " and docs/api.md")
end

-- What must raise an error, and what it must say.
local E = Q.E
local refused = {
  { function() return E.PersonaState.Awya end, 'quillfenlib.E.PersonaState has no entry "Awya"', "a misspelt name" },
  { function() return E.PersonaState.k_EPersonaStateAway end, "has no entry", "a whole name as key" },
  { function() return E.PersonaState[3] end, 'has no entry "3"', "a value as key" },
  { function() return E.PersonaStat end, 'quillfenlib.E has no entry "PersonaStat"', "a misspelt enumeration" },
  { function() return E.AccountType.Clan2 end, "(it has AnonGameServer, AnonUser, Chat, Clan,",
    "the names in the message" },
  { function() E.PersonaState.Lurking = "x" end, 'quillfenlib.E.PersonaState is read-only (tried to set "Lurking")',
    "a new name" },
  { function() E.Mood = {} end, "quillfenlib.E is read-only", "a new enumeration" },
}
for _, case in ipairs(refused) do check.fails(case[1], case[2], case[3]) end
-- The error is raised at the line that reads the key.
check.fails(function() return E.Universe.Publik end, "enums.lua:", "the error's place")
check.eq(rawget(E.PersonaState, "Lurking"), nil, "E.PersonaState.Lurking after the refused write")

-- quillfenlib.Event: the "### Quillfen..." headings of the reference's
-- "Events", each by its name after "Quillfen"; the module raises them.
local events = {}
section = nil
for line in io.lines(here .. "../../docs/api.md") do
  if line:match("^## ") then section = line end
  local name = line:match("^### (Quillfen%w+)%s*$")
  if name and section == "## Events" then events[#events + 1] = name end
end
table.sort(events)
local listed = {}
for short, name in pairs(Q.Event) do
  check.eq(name, "Quillfen" .. short, "the short name of " .. name)
  listed[#listed + 1] = name
end
table.sort(listed)
check.list(listed, events, "quillfenlib.Event and the events of docs/api.md")
check.eq(#listed, 8, "the module's events")
check.fails(function() return Q.Event.FriendNameChange end,
  'quillfenlib.Event has no entry "FriendNameChange" (it has FriendAvatarChanged,', "a misspelt event")
check.fails(function() return Q.Event.QuillfenFriendNameChanged end, "has no entry", "a whole name as key")
check.fails(function() Q.Event.Mine = "x" end, "quillfenlib.Event is read-only", "a new event")
local heard
hook.Add(Q.Event.GameOverlayToggled, "enums", function(open) heard = open end)
quillfen.ActivateGameOverlay("Friends")
require("quillfen.world").RunFrames(1)
check.eq(heard, true, "the overlay event under Q.Event's name")

-- Texts that are not names have no value.
for _, text in ipairs({ "", "Away", "k_EPersonaStateAwya", "k_epersonastateaway" }) do
  check.eq(Q.valueOf(text), nil, "valueOf(" .. text .. ")")
end

-- The names are the module's own: SetStatus takes every state name (the
-- local user's state then answers it) and SendMessage every entry type.
for _, name in pairs(E.PersonaState) do
  quillfen.SetStatus(name)
  check.eq(quillfen.GetStatus(), name, "GetStatus after SetStatus")
end
local me = quillfen.LocalCSteamID()
for _, name in pairs(E.ChatEntryType) do me:SendMessage("hi", name) end

print("enums: ok")
