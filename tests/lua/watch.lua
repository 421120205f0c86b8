-- quillfenlib.watch on fixtures/watch.json, with every = 4 (a look at the
-- list on frames 4, 8, 12, ...). Each line of `expected` is a callback the
-- world's timeline must cause, with its frame; see the fixture for why.
--   quillfen-host --scenario fixtures/watch.json --frames 30 watch.lua
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "./"
local check = dofile(here .. "check.lua")
check.setup(here)
local Q = require("quillfenlib")

-- Wrong calls are refused before anything is watched.
local function f() end
local refused = {
  { function() Q.watch() end, "bad argument #1 to 'watch' (table expected, got nil)" },
  { function() Q.watch({}) end, "watch: give cameOnline, wentOffline or both" },
  { function() Q.watch({ cameonline = f }) end, 'watch: unknown callback "cameonline"' },
  { function() Q.watch({ cameOnline = "print" }) end, "callback cameOnline must be a function, got string" },
  { function() Q.watch({ cameOnline = f }, 4) end, "bad argument #2 to 'watch' (table expected, got number)" },
  { function() Q.watch({ cameOnline = f }, { evry = 4 }) end, 'watch: unknown option "evry"' },
  { function() Q.watch({ cameOnline = f }, { every = 0 }) end, "option every must be a whole number of frames" },
  { function() Q.watch({ cameOnline = f }, { every = 2.5 }) end, "option every must be a whole number of frames" },
  { function() Q.watch({ cameOnline = f }, { flags = "4" }) end, "option flags must be a number, got string" },
}
for i, case in ipairs(refused) do check.fails(case[1], case[2], "refused call " .. i) end

-- The identifiers of every hook entry, as "event identifier" texts.
local function hookEntries()
  local entries = {}
  for event, fns in pairs(hook.GetTable()) do
    for identifier in pairs(fns) do entries[#entries + 1] = event .. " " .. tostring(identifier) end
  end
  table.sort(entries)
  return entries
end

local log = {}
local function note(...) log[#log + 1] = table.concat({ FrameNumber(), ... }, " ") end

-- A second watcher from frame 20, whose wentOffline fails for Ada: the
-- failing poll stops at her, and the next one reports the rest, not her again.
local watcher, second, before
local log2 = {}
hook.Add("Think", "watch.lua", function()
  if FrameNumber() == 20 then
    second = Q.watch({
      cameOnline = function(id) log2[#log2 + 1] = "cameOnline " .. id:FriendName() end,
      wentOffline = function(id)
        if id:FriendName() == "Ada" then error("a callback's error") end
        log2[#log2 + 1] = "wentOffline " .. id:FriendName()
      end,
    }, { every = 1000 })
  elseif FrameNumber() == 22 then
    local ok, message = pcall(second.poll, second)
    check.eq(ok, false, "the poll whose callback fails")
    check.eq(tostring(message):find("a callback's error", 1, true) ~= nil, true, "its error: " .. tostring(message))
    second:poll()
    check.list(log2, { "cameOnline Eli" }, "the second watcher's callbacks")
    second:stop()
    second:stop()
  elseif FrameNumber() == 25 then
    watcher:stop()
    check.list(hookEntries(), before, "the hook entries once both watchers stopped")
  end
end)

local expected = {
  "4 cameOnline Ada k_EPersonaStateOnline",  -- a silent ComeOnline change, seen by the look on frame 4
  "5 wentOffline Bram",                      -- a status event: at once
  --                                            frame 6: Cass Online -> Away: both online, nothing
  "7 cameOnline Dexter k_EPersonaStateOnline", -- name and state together raise the name event only
  "12 wentOffline Eli",                      -- set without any change on frame 9, seen on frame 12
  --                                            frame 10: Sam is no friend; frame 13: Fay becomes one
  "14 wentOffline Fay",
  --                                            frames 15, 17: Cass leaves the list, then goes offline
  "24 wentOffline Ada",                      -- both set silently on frame 21
  "24 cameOnline Eli k_EPersonaStateOnline",
  --                                            frames 26, 27: after stop, nothing
}

hook.Add("ShutDown", "watch.lua", function()
  check.eq(FrameNumber(), 30, "the frames run")
  check.list(log, expected, "the callbacks")
  watcher:poll()
  check.eq(#log, #expected, "callbacks after a stopped watcher's poll")
  print("watch: ok")
end)

before = hookEntries()
watcher = Q.watch({
  cameOnline = function(id, state)
    check.eq(Q.isCSteamID(id), true, "cameOnline's id is a CSteamID")
    note("cameOnline", id:FriendName(), state)
  end,
  wentOffline = function(id) note("wentOffline", id:FriendName()) end,
}, { every = 4 })

-- The local user's own change of state is no friend's.
quillfen.SetStatus("k_EPersonaStateAway")
