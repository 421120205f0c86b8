-- The C host's script: Think entries that print, keyed by strings, numbers
-- and tables (one removed and added again), which every host that runs an
-- event's entries in the order they were added prints alike; then the
-- libc++ host's case table, on the main thread and in a coroutine, and the
-- events of the frames. Run from the project's folder.
local ids = {"zeta", 7, {}, "alpha", true}
for i, id in ipairs(ids) do
  hook.Add("Think", id, function()
    if FrameNumber() <= 3 then print("think " .. FrameNumber() .. " entry " .. i .. " " .. quillfen.GetName()) end
  end)
end
hook.Remove("Think", 7)
hook.Add("Think", 7, function() if FrameNumber() <= 3 then print("think " .. FrameNumber() .. " 7 again") end end)
dofile("tests/libcxx_host/cases.lua")
-- A finalizer that calls the module while the state closes, after
-- gmod_close: the host unloads the module only after lua_close.
closing = newproxy(true)
getmetatable(closing).__gc = function() print("closing", quillfen.GetName(), FrameNumber()) end
