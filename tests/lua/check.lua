-- Checks for the Lua tests of tests/lua: each raises an error that says what
-- was wrong, which quillfen-host prints, and then exits with status 1.
local check = {}

local function show(value)
  if type(value) == "string" then return string.format("%q", value) end
  return tostring(value)
end

function check.eq(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: got %s, expected %s", what, show(actual), show(expected)), 2)
  end
end

-- Two lists of texts hold the same entries in the same order.
function check.list(actual, expected, what)
  local a, e = table.concat(actual, "\n  "), table.concat(expected, "\n  ")
  if a ~= e then
    error(string.format("%s:\ngot\n  %s\nexpected\n  %s", what, a, e), 2)
  end
end

-- fn() raises an error whose message contains `text`.
function check.fails(fn, text, what)
  local ok, message = pcall(fn)
  if ok then error(what .. ": no error, expected one with " .. show(text), 2) end
  if not tostring(message):find(text, 1, true) then
    error(string.format("%s: error %s, expected one with %s", what, show(message), show(text)), 2)
  end
end

-- The sorted keys of a table, as a list of texts.
function check.keys(t)
  local keys = {}
  for key in pairs(t) do keys[#keys + 1] = tostring(key) end
  table.sort(keys)
  return keys
end

-- package.path extended so that require finds the companion library
-- (lua/), from `here`, the folder of tests/lua.
function check.setup(here)
  package.path = here .. "../../lua/?.lua;" .. package.path
end

return check
