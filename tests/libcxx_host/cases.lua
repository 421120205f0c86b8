-- Every function of the module with good and wrong arguments, a line each
-- ("case CODE -> RESULTS"), on the state's main thread and again in a
-- coroutine; then every event the frames raise ("event FRAME NAME VALUE").
-- Any host runs it: its lines are compared with the reference host's.
local function show(v)
  local t = type(v)
  if t == "string" then return string.format("%q", v) end
  if t ~= "userdata" then return tostring(v) end
  if v.AccountID then return "CSteamID(" .. v:AccountID() .. "," .. v:AccountType() .. "," .. v:AccountUniverse() .. ")" end
  if v.ServerIP then return "CGameInfo(" .. v:ServerIP() .. ":" .. v:ServerPort() .. "/" .. v:QueryPort() .. ")" end
  if v.AppID then return "CAppInfo(" .. v:AppID() .. "," .. v:ModID() .. ")" end
  return "userdata"
end

local function pack(...) return {n = select("#", ...), ...} end

-- Values the cases use, made fresh on each run.
local function values()
  return {
    me = quillfen.LocalCSteamID(),
    ada = quillfen.FriendByIndex(0, 4),
    bram = quillfen.FriendByIndex(1, 4),
    dex = quillfen.FriendByIndex(0, 2),
    club = quillfen.GroupByIndex(0),
    game = quillfen.FriendByIndex(0, 4):GameInfo(),
    app = quillfen.FriendByIndex(0, 4):GameInfo():AppInfo(),
    file = io.stdout,
  }
end

local cases = {
  -- the quillfen table
  "quillfen.LocalCSteamID()", "quillfen.LocalCSteamID(1, 2)",
  "quillfen.FriendCount(4)", "quillfen.FriendCount(0xFFFF)", "quillfen.FriendCount('4')", "quillfen.FriendCount()",
  "quillfen.FriendByIndex(0, 4)", "quillfen.FriendByIndex(2, 4)", "quillfen.FriendByIndex(99, 4)",
  "quillfen.FriendByIndex(-1, 4)", "quillfen.FriendByIndex(1.9, 4)", "quillfen.FriendByIndex(0/0, 4)",
  "quillfen.FriendByIndex(0)", "quillfen.FriendByIndex('0', 4)", "quillfen.FriendByIndex(0, {})",
  "quillfen.GroupCount()", "quillfen.GroupByIndex(0)", "quillfen.GroupByIndex(1)", "quillfen.GroupByIndex('0')",
  "quillfen.GroupByIndex()", "quillfen.GroupByIndex({})",
  "quillfen.GetName()", "quillfen.GetStatus()",
  "quillfen.SetName()", "quillfen.SetName(12)", "quillfen.SetName('Wick the Second')", "quillfen.GetName()",
  "quillfen.SetStatus('k_EPersonaStateBusy')", "quillfen.GetStatus()", "quillfen.SetStatus('busy')",
  "quillfen.SetStatus(nil)", "quillfen.SetStatus('k_EPersonaStateOnline')",
  "quillfen.ActivateGameOverlay('Friends')", "quillfen.ActivateGameOverlay(5)", "quillfen.ActivateGameOverlay()",
  "quillfen.AddFriendByName('nobody')", "quillfen.AddFriendByName()", "quillfen.AddFriendByName(true)",
  -- CSteamID
  "v.me:AccountID()", "v.me:AccountID64()", "v.me:AccountInstance()", "v.me:AccountType()", "v.me:AccountUniverse()",
  "v.ada:AccountStatus()", "v.ada:FriendRelationship()", "v.ada:FriendName()", "v.dex:FriendRelationship()",
  "v.ada:FriendNameHistory(0)", "v.ada:FriendNameHistory(5)", "v.ada:FriendNameHistory()", "v.ada:FriendNameHistory('x')",
  "v.club:GroupName()", "v.club:GroupMemberCount()", "v.club:GroupMemberByIndex(1)", "v.club:GroupMemberByIndex(9)",
  "v.club:GroupMemberByIndex()",
  "v.ada:IsInGroup(v.club)", "v.dex:IsInGroup(v.club)", "v.ada:IsInGroup()", "v.ada:IsInGroup(v.app)",
  "v.ada:IsFriend(4)", "v.dex:IsFriend(4)", "v.ada:IsFriend()",
  "v.ada:GameInfo()", "v.bram:GameInfo()", "v.ada:GameInfo(1)",
  "v.ada:SendMessage('hello', 'k_EChatEntryTypeChatMsg')", "v.ada:SendMessage('a\\0b')", "v.ada:SendMessage()",
  "v.ada:SendMessage('x', 'k_Nope')", "v.ada:SendMessage(5)", "v.ada:SendMessage('x', 7)",
  "v.bram:InviteToGroup(v.club)", "v.bram:InviteToGroup()", "v.bram:InviteToGroup(v.game)",
  "v.dex:AddFriend()", "v.dex:FriendRelationship()", "v.dex:RemoveFriend()", "v.dex:FriendRelationship()",
  "v.me == quillfen.LocalCSteamID()", "v.me == v.ada", "v.ada == v.app",
  -- wrong selves, through every class
  "v.me.AccountID()", "v.me.AccountID(5)", "v.me.FriendName(v.app)", "v.me.FriendName(v.file)", "v.me.GameInfo(v.game)",
  "v.me.AccountID({})", "v.me.IsFriend(v.me, 's')",
  -- CGameInfo and CAppInfo
  "v.game:ServerIP()", "v.game:ServerPort()", "v.game:QueryPort()", "v.game:AppInfo()", "v.game.ServerIP(v.me)",
  "v.game.AppInfo(v.app)", "v.game.IsValid",
  "v.app:AppID()", "v.app:ModID()", "v.app:IsValid()", "v.app:IsMod()", "v.app:IsSteamApp()", "v.app:IsP2PFile()",
  "v.app:IsShortcut()", "v.app.AppID(v.game)", "v.app.AppID()", "v.app.AppInfo",
}

local function run(where)
  local v = values()
  for _, code in ipairs(cases) do
    local chunk = assert(loadstring("local v = ...; local r = pack(" .. code .. "); return r", "=case"))
    setfenv(chunk, setmetatable({pack = pack}, {__index = _G}))
    local ok, r = pcall(chunk, v)
    local shown = {}
    if ok then
      for i = 1, r.n do shown[i] = show(r[i]) end
    else
      shown[1] = "error: " .. tostring(r)
    end
    print("case " .. where .. " " .. code .. " -> " .. table.concat(shown, ", "))
  end
end

run("main")
local co = coroutine.create(run)
local ok, err = coroutine.resume(co, "coroutine")
print("coroutine ran", ok, err)

local events = {
  "QuillfenGameOverlayToggled", "QuillfenFriendNameChanged", "QuillfenFriendRelationshipChanged",
  "QuillfenFriendAvatarChanged", "QuillfenFriendStatusChanged", "QuillfenFriendGameLaunched",
  "QuillfenFriendGameClosed", "QuillfenFriendServerStatusChanged",
}
-- (The avatar event's one function fails: the host reports its error, and
-- the frames go on.)
for _, name in ipairs(events) do
  if name ~= "QuillfenFriendAvatarChanged" then hook.Add(name, "print", function(value)
    -- a module call from inside the event, in a coroutine of its own
    local named = coroutine.wrap(function() return type(value) == "boolean" and tostring(value) or value:FriendName() end)()
    print("event " .. FrameNumber() .. " " .. name .. " " .. show(value) .. " " .. named)
  end) end
end
hook.Add("QuillfenFriendAvatarChanged", "fails", function() error("an addon's hook fails") end)
hook.Add("ShutDown", "done", function() print("shut down at frame " .. FrameNumber()) end)
