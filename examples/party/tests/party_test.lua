-- The party addon's tests: busted inside quillfen-host, the world moved
-- frame by frame with quillfen.world, what the addon asked of Steam read
-- from the transcript.
--
--   cd examples/party && quillfen-host --scenario party.json /usr/bin/busted

local world = require("quillfen.world")
local quillfenlib = require("quillfenlib")
local party = require("party")

local BOB = "76561197960265731"
local DAVE = "76561197960265733"
local GROUP = "103582791429521412"

-- `id` signs in or out, reported as the scenarios here report it: the
-- status bit with the came-online or went-offline bit (docs/api.md#events).
local function comesOnline(id)
  world.SetAccount(id, { state = "k_EPersonaStateOnline" })
  world.PersonaChange(id, { "k_EPersonaChangeComeOnline", "k_EPersonaChangeStatus" })
end

local function goesOffline(id)
  world.SetAccount(id, { state = "k_EPersonaStateOffline" })
  world.PersonaChange(id, { "k_EPersonaChangeGoneOffline", "k_EPersonaChangeStatus" })
end

-- The persona states of `id` the addon read since `mark`, as the client
-- answered them (numbers), in order.
local function statesRead(id, mark)
  local read = {}
  for _, line in ipairs(world.Calls("friendPersonaState", mark)) do
    if line.args[1] == id then read[#read + 1] = line.result end
  end
  return read
end

describe("the party addon", function()
  local group

  -- party.json's world, still (its timeline left out) unless `timeline`:
  -- only what a test changes happens.
  local function start(timeline)
    party.stop()
    world.Load("party.json", { timeline = timeline or false })
    group = quillfen.GroupByIndex(0)
    party.start(group)
  end

  before_each(function() start() end)

  after_each(function()
    party.stop()
  end)

  it("invites a friend who comes online, with a chat line", function()
    local mark = world.Mark()
    comesOnline(BOB)
    world.RunFrames(1)

    local invites = world.Calls("inviteToGroup", mark)
    assert.are.equal(1, #invites)
    assert.are.same({ BOB, quillfenlib.steamID64(group) }, invites[1].args)
    assert.is_true(invites[1].result)
    local messages = world.Calls("sendMessage", mark)
    assert.are.equal(1, #messages)
    assert.are.equal("Join the party in Friday Night!", messages[1].args[3])
  end)

  it("invites once, however often the friend comes online", function()
    local mark = world.Mark()
    -- A frame after each report: SetAccount changes the world at once and
    -- the report is raised on a later frame, so two changes before one
    -- RunFrames would both be read as the last (docs/testing.md).
    comesOnline(BOB)
    world.RunFrames(1)
    goesOffline(BOB)
    world.RunFrames(1)
    comesOnline(BOB)
    world.RunFrames(1)
    local online, offline = quillfenlib.valueOf("k_EPersonaStateOnline"), quillfenlib.valueOf("k_EPersonaStateOffline")
    assert.are.same({ online, offline, online }, statesRead(BOB, mark))
    assert.are.equal(1, #world.Calls("inviteToGroup", mark))
  end)

  it("leaves members and strangers alone", function()
    world.SetGroup(GROUP, { join = { BOB } })
    local mark = world.Mark()
    comesOnline(BOB)
    comesOnline(DAVE)
    world.RunFrames(2)
    assert.are.same({}, world.Calls("inviteToGroup", mark))
    assert.are.same({}, world.Calls("sendMessage", mark))
  end)

  it("shows the roster when the overlay opens, new members included", function()
    start(true)
    world.RunFrames(5)  -- the scenario's timeline: Bob comes online, joins, the overlay opens
    assert.are.same({ "Alice", "Carol", "Bob" }, party.roster)
    assert.is_true(quillfen.FriendByIndex(0, 4):IsInGroup(group))
  end)

  it("starts every test from the scenario's frame 0", function()
    start(true)
    local bob = quillfen.FriendByIndex(0, 4)
    assert.are.equal("k_EPersonaStateOffline", bob:AccountStatus())
    assert.are.equal(3, world.RunFrames(3))  -- Bob comes online on frame 2
    assert.are.equal("k_EPersonaStateOnline", bob:AccountStatus())
  end)

  it("holds still without the timeline", function()
    local mark = world.Mark()
    assert.are.equal(5, world.RunFrames(5))
    assert.are.equal("k_EPersonaStateOffline", quillfen.FriendByIndex(0, 4):AccountStatus())
    assert.is_nil(party.roster)
    assert.are.same({}, world.Calls("inviteToGroup", mark))
  end)
end)
