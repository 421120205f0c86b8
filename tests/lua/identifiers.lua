-- quillfenlib's identifier functions take the module's CSteamID values only:
-- anything else is refused with the module's wording, at the caller's line.
-- (The texts themselves are checked by quillfenlib_test.)
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "./"
local check = dofile(here .. "check.lua")
check.setup(here)
local Q = require("quillfenlib")

local me = quillfen.LocalCSteamID()
local game = me:GameInfo()
local others = {
  { 76561197960287930, "number" }, { "76561197960287930", "string" }, { nil, "nil" }, { {}, "table" },
  { game, "userdata" }, { game:AppInfo(), "userdata" }, { io.stdout, "userdata" }, { newproxy(true), "userdata" },
}
for _, name in ipairs({ "steamID64", "steam2", "steam3", "steamIDParts" }) do
  for _, case in ipairs(others) do
    check.fails(function() return Q[name](case[1]) end,
      "bad argument #1 to '" .. name .. "' (CSteamID expected, got " .. case[2] .. ")", name .. "(" .. case[2] .. ")")
  end
  check.fails(function() Q[name](game) end, "identifiers.lua:", name .. "'s error names the calling line")
end

for _, case in ipairs(others) do
  check.eq(Q.isCSteamID(case[1]), false, "isCSteamID(" .. tostring(case[1]) .. ")")
end
check.eq(Q.isCSteamID(me), true, "isCSteamID(LocalCSteamID())")
check.eq(Q.isCSteamID(quillfen.FriendByIndex(0, 0xFFFF)), true, "isCSteamID(FriendByIndex(0, 0xFFFF))")

print("identifiers: ok")
