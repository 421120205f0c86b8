-- The cases of bench/cases.lua timed in rounds, in the reference host of
-- any build, where callgrind cannot count (a Windows build under Wine):
--
--   quillfen-host --frames 0 bench/timed.lua CASES BASELINE_DIR [ROUNDS [CALLS]]
--
-- CASES is bench/cases.lua, BASELINE_DIR the folder of the build's
-- qfbaseline module. Each round runs every case once, CALLS calls, timed by
-- the baseline's clock; the cases take turns at the front of a round, so
-- none always follows the same one. The rounds are interleaved, so a busy
-- moment of the machine falls on every case alike. For each case one line:
--
--   name <tab> kind <tab> versus <tab> best ns <tab> median ns
--
-- per call: the shortest round's time over CALLS, and the median round's.
-- The figures to compare are ratios of them: a time alone says as much of
-- the machine and of Wine as of the call.
local casesPath, baselineDir = ...
local rounds = tonumber((select(3, ...))) or 300
local calls = tonumber((select(4, ...))) or 20000
assert(casesPath and baselineDir, "usage: timed.lua CASES BASELINE_DIR [ROUNDS [CALLS]]")

-- One frame first, as a game's calls come after its first: the module
-- remembers the state's main thread once its Think hook ran there.
hook.Call("Think")

package.cpath = baselineDir .. "/?.dll;" .. baselineDir .. "/?.so"
local now = require("qfbaseline").now
-- The baselines and the identity rows, the rows whose figure is a ratio
-- to a baseline; the other calls of the module are callgrind's table's.
local cases = {}
for _, c in ipairs(dofile(casesPath)) do
  if c.kind == "baseline" or c.kind == "identity" then cases[#cases + 1] = c end
end

-- Warm: the JIT settles, the names are made, the tables are built.
for _, c in ipairs(cases) do c.loop(calls) end

local times = {}
for i = 1, #cases do times[i] = {} end
for round = 1, rounds do
  for k = 0, #cases - 1 do
    local i = (round + k) % #cases + 1
    local loop = cases[i].loop
    local start = now()
    loop(calls)
    times[i][round] = now() - start
  end
end

for i, c in ipairs(cases) do
  local t = times[i]
  table.sort(t)
  local median = (t[math.floor((#t + 1) / 2)] + t[math.floor(#t / 2) + 1]) / 2
  print(string.format("%s\t%s\t%s\t%.6f\t%.6f", c.name, c.kind, c.versus, t[1] * 1e9 / calls,
                      median * 1e9 / calls))
end
