-- The party addon on a recorded evening: tests/evening.json is a session
-- recorded with the addon running (quillfen-host --record --anonymise,
-- docs/testing.md), in which friends come online, go away and come back,
-- one of them three times in a burst, and someone who is no friend comes
-- online too.
--
--   cd examples/party && quillfen-host --scenario party.json /usr/bin/busted

local world = require("quillfen.world")
local party = require("party")

-- The first argument of each call of `op` since `mark`.
local function firstArguments(op, mark)
  local found = {}
  for _, line in ipairs(world.Calls(op, mark)) do found[#found + 1] = line.args[1] end
  return found
end

describe("the party addon, on a recorded evening", function()
  before_each(function()
    world.Load("tests/evening.json")
    party.start(quillfen.GroupByIndex(0))
  end)
  after_each(function() party.stop() end)

  it("invites each friend once, however often they come online", function()
    local mark = world.Mark()
    world.RunFrames(12)
    local invited = firstArguments("inviteToGroup", mark)
    assert.are.same({ "76561201960265730", "76561201960265732" }, invited)
    assert.are.same(invited, firstArguments("sendMessage", mark))
  end)
end)
