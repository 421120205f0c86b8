-- The benchmark's Lua loops: each case is a function that makes n calls of
-- one kind, written as a script writes them. quillfen-bench runs each case
-- for n and for 11n calls and takes the difference, so the loop's set-up and
-- the measurement's own cost drop out.
--
-- The baselines are installed in the CSteamID method table, so that
-- id:BaselineH() is looked up and called exactly as id:AccountID() is.
local baseline = require("qfbaseline")

local id = quillfen.FriendByIndex(0, 4)
local other = quillfen.FriendByIndex(0, 4)
assert(id ~= nil and rawequal(id, other) == false and id == other, "the world has no friend at index 0")
local info = id:GameInfo()
assert(info:AppInfo():AppID() ~= 0, "friend 0 plays no game")

baseline.install(id, id:AccountType())
local methods = getmetatable(id).__index
methods.BaselineF = baseline.F
methods.BaselineH = baseline.H
methods.BaselineI = baseline.I
methods.BaselineHs = baseline.Hs
assert(id:BaselineH() == id:AccountID() and id:BaselineI() == id:AccountID())

local cases = {}
-- kind: "baseline", "identity" (the targets of the identity call), "module".
-- versus: the baselines a row is compared with: "call" (F and H), "string"
-- (F and H, and Hs: the same call answering a string) or "==" (F== and H==,
-- the same comparison made through __eq).
local function case(kind, name, loop, versus)
  cases[#cases + 1] = { kind = kind, name = name, loop = loop, versus = versus or "call" }
end

-- Runs loop(n) with the baseline `eq` as the class's __eq.
local meta = getmetatable(id)
local function withEq(eq, loop)
  return function(n)
    local moduleEq = meta.__eq
    meta.__eq = eq
    loop(n)
    meta.__eq = moduleEq
  end
end

case("baseline", "F: bare C function", function(n)
  local id = id
  for _ = 1, n do local _ = id:BaselineF() end
end)
case("baseline", "H: hand-written check", function(n)
  local id = id
  for _ = 1, n do local _ = id:BaselineH() end
end)
case("baseline", "I: luaL_checkudata", function(n)
  local id = id
  for _ = 1, n do local _ = id:BaselineI() end
end)
case("baseline", "Hs: hand-written check, string result", function(n)
  local id = id
  for _ = 1, n do local _ = id:BaselineHs() end
end)
case("baseline", "F==: bare C __eq", withEq(baseline.Feq, function(n)
  local a, b = id, other
  for _ = 1, n do local _ = a == b end
end), "==")
case("baseline", "H==: hand-written __eq", withEq(baseline.Heq, function(n)
  local a, b = id, other
  for _ = 1, n do local _ = a == b end
end), "==")

case("identity", "id:AccountID()", function(n)
  local id = id
  for _ = 1, n do local _ = id:AccountID() end
end)
case("identity", "id:AccountType()", function(n)
  local id = id
  for _ = 1, n do local _ = id:AccountType() end
end, "string")
case("identity", "id:AccountUniverse()", function(n)
  local id = id
  for _ = 1, n do local _ = id:AccountUniverse() end
end, "string")
case("identity", "id:AccountInstance()", function(n)
  local id = id
  for _ = 1, n do local _ = id:AccountInstance() end
end)
case("identity", "id:AccountID64()", function(n)
  local id = id
  for _ = 1, n do local _ = id:AccountID64() end
end)
case("identity", "id == other", function(n)
  local a, b = id, other
  for _ = 1, n do local _ = a == b end
end, "==")

case("module", "id:FriendName()", function(n)
  local id = id
  for _ = 1, n do local _ = id:FriendName() end
end)
case("module", "id:IsFriend(4)", function(n)
  local id = id
  for _ = 1, n do local _ = id:IsFriend(4) end
end)
case("module", "quillfen.GetStatus()", function(n)
  local quillfen = quillfen
  for _ = 1, n do local _ = quillfen.GetStatus() end
end)
case("module", 'quillfen.SetStatus("k_EPersonaStateAway")', function(n)
  local quillfen = quillfen
  for _ = 1, n do quillfen.SetStatus("k_EPersonaStateAway") end
end)
case("module", "quillfen.FriendByIndex(i, 4), i = 0", function(n)
  local quillfen, i = quillfen, 0
  for _ = 1, n do local _ = quillfen.FriendByIndex(i, 4) end
end)
case("module", "id:GameInfo()", function(n)
  local id = id
  for _ = 1, n do local _ = id:GameInfo() end
end)
case("module", "info:AppInfo()", function(n)
  local info = info
  for _ = 1, n do local _ = info:AppInfo() end
end)

return cases
